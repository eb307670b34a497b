"""Writes the five theme files from one designed palette.

Each theme (dark "default" and "light") is a small set of named base colours (BASE). Every colour
set the program knows takes exactly one of them, by the explicit table FAMILIES below: a line per
token family, each part of the family naming its base colour. How a base colour looks when hovered,
pressed or disabled follows from its kind (KIND), not from the token's name; the few colour sets
whose views read a state for another purpose say so on their line.

- `colors.json`: the palette, every base colour of both themes and its state shades by name
  ("dark-text", "light-accent-pressed", ...).
- `kantel_default.json`, `kantel_light.json`: the design-system colour sets, exactly the names in
  `toolkit/design_tokens.txt`, as numbers.
- `default.json`, `light.json`: the colour sets our QML names that the design system lacks, as
  palette names.

The generator stops with an error when a design-system token or one of OWN_TOKENS has no line, a
line names a token that neither list knows, or a base colour is unknown: every colour is chosen
here, none is guessed.
"""

import json
import os

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
DESIGN_TOKENS = os.path.join(REPO, "toolkit", "design_tokens.txt")

MODES = (("default", "dark", "Default"), ("light", "light", "Light"))

# The base colours. Text on its usual background keeps 4.5:1 and more; marks and borders 3:1.
BASE = {
    "dark": {
        "surface": "#1b1d21",         # window and page
        "raised": "#222429",          # panes, dialogs, menus, cards
        "field": "#15171a",           # text fields, combo boxes, unchecked boxes
        "text": "#eceef2",
        "subdued": "#a9afba",         # secondary text, placeholders, quiet icons
        "faint": "#6b717c",           # disabled text
        "accent": "#2a66e6",          # filled buttons, checked boxes, the selected tab
        "on-accent": "#ffffff",
        "accent-text": "#7cb0ff",     # links, focus rings, progress and slider fills on surfaces
        "on-accent-text": "#1b1d21",  # text on a badge filled with accent-text
        "accent-subtle": "#223a63",   # selected rows, the administrator page top, information banners
        "danger": "#c9323a",
        "on-danger": "#ffffff",
        "danger-text": "#ff8a8a",
        "danger-subtle": "#46201f",
        "warning": "#f0b73a",
        "on-warning": "#1b1d21",
        "warning-text": "#f5c451",
        "warning-subtle": "#43361a",
        "success": "#23834c",
        "on-success": "#ffffff",
        "success-text": "#6fd39a",
        "success-subtle": "#1c3a2a",
        "border": "#858c97",          # control edges: fields, boxes, switch knobs when off
        "separator": "#363a42",       # dividers and empty tracks
        "muted": "#2e3138",           # disabled fills and quiet chips
        "overlay": "#000000cc",       # controls over the camera picture, in both themes
        "on-overlay": "#ffffff",
        "overlay-danger": "#ff8a8a",  # recording and muted marks over the camera picture
        "scrim": "#00000099",
        "clear": "#00000000",
    },
    "light": {
        "surface": "#f4f5f7",
        "raised": "#ffffff",
        "field": "#ffffff",
        "text": "#1b1d21",
        "subdued": "#5b616b",
        "faint": "#9aa0a9",
        "accent": "#2a66e6",
        "on-accent": "#ffffff",
        "accent-text": "#1f5bc4",
        "on-accent-text": "#ffffff",
        "accent-subtle": "#dbe6fb",
        "danger": "#c9323a",
        "on-danger": "#ffffff",
        "danger-text": "#b3261e",
        "danger-subtle": "#fde8e7",
        "warning": "#f0b73a",
        "on-warning": "#1b1d21",
        "warning-text": "#8a5a00",
        "warning-subtle": "#fdf1d6",
        "success": "#1e7a45",
        "on-success": "#ffffff",
        "success-text": "#1b6b3d",
        "success-subtle": "#e3f4ea",
        "border": "#6f757f",
        "separator": "#dde0e5",
        "muted": "#e6e8eb",
        "overlay": "#000000cc",
        "on-overlay": "#ffffff",
        "overlay-danger": "#ff8a8a",
        "scrim": "#00000066",
        "clear": "#00000000",
    },
}

# How each base colour reacts to the pointer. "fill": a coloured fill under its own text, darker when
# hovered and pressed in both themes (its text keeps its contrast). "surface": a neutral background,
# toward the text colour. "overlay": the dark veil over the camera picture, toward white. "clear": nothing at rest, a veil of the text colour under the pointer.
# "ink": text, icons and lines, the same in every state but disabled.
KIND = {
    "surface": "surface", "raised": "surface", "field": "surface", "accent-subtle": "surface",
    "danger-subtle": "surface", "warning-subtle": "surface", "success-subtle": "surface",
    "muted": "surface", "overlay": "overlay", "scrim": "surface",
    "accent": "fill", "danger": "fill", "warning": "fill", "success": "fill",
    "clear": "clear",
}
DISABLED = {"surface": "muted", "fill": "muted", "overlay": "overlay", "clear": "clear", "ink": "faint"}

# Sound-mode options the sound-mode grid can show; each gets "sound-mode-<option>-background/-text".
SOUND_MODES = ["Optimal", "Podcast", "Commute", "Music", "Cinema", "Voice"]

# Colour sets our QML names that the design system lacks (written to default.json and light.json).
OWN_TOKENS = [
    "alertBackground-default", "alertText-default", "alertText-warning", "background-primary",
    "background-secondary", "banner-warning-text", "button-primary", "buttonText-primary",
    "buttonText-secondary", "focus-border", "hv-default-border", "hv-general-list-background",
    "hv-menuItemButton-text", "hv-menuList-background", "hv-rectButton-border", "hv-scrollbar-background",
    "hv-scrollbarHandle", "hv-slider-empty", "hv-slider-full", "hv-slider-handle",
    "hv-spaceActionsButton-icon", "hv-titilebar-recordinglabel-background", "hv-underlineButton-background",
    "hv-underlineButton-text", "indeterminate-progressbar-background", "legacy-separator-primary",
    "listItem-primary", "sound-mode-inactive-background", "sound-mode-inactive-text", "tab-button-background",
    "tab-selected-background", "text-highlight", "text-primary", "text-secondary",
] + ["sound-mode-%s-%s" % (mode, part) for mode in SOUND_MODES for part in ("background", "text")]

# family: part=base ... ; the token is "<family>-<part>". A part may carry state overrides,
# "part=base/state:base", where a view reads that state for something else than the pointer.
FAMILIES = """
# Pages, panes and dialogs. The window is `surface`; panes and dialogs on it are `raised`.
background                  primary=surface secondary=raised
modal-primary               background=raised border=separator
modal-secondary             background=surface border=separator
modal-tertiary              background=surface border=separator
onboarding-window           background=surface
panel-primary               background=raised
panel-secondary             background=surface
panel-tertiary              background=raised
popover-primary             background=raised
hv-general-list             background=surface
hv-menuList                 background=raised
theme-gradient-primary-0    background=surface
theme-gradient-primary-1    background=surface
theme-gradient-dialog-secondary-0 background=raised
theme-gradient-dialog-secondary-1 background=raised
theme-gradient-secondary-0  background=overlay
theme-gradient-secondary-1  background=overlay
overlayFade-primary-background   normal=scrim
overlayFade-secondary-background normal=scrim
overlayFade-meetings        background=scrim
overlayFade-meetings-reactions-gradient 0=scrim 1=clear
image-selector              background=raised
welcomeCard                 background=raised titleText=text descriptionText=subdued
scheduledmeetingItem        background=raised
message                     background=surface

# Administrator mode: a blue-tinted page top, ordinary text on it.
admin-title                 background=raised
admin-home-top              background=accent-subtle
admin-home-bottom           background=surface
admin-tab-button            background=clear
admin-list-item             background=raised
admin-progress              cursor=accent-text

# Text.
text                        primary=text secondary=subdued highlight=accent-subtle
label-primary               text=text
label-secondary             text=subdued
label-primaryInverted       text=on-accent
label-secondaryInverted     text=on-accent
label-error                 text=danger-text
label-success               text=success-text
label-warning               text=warning-text
label-common-black          text=text
label-common-white          text=on-accent
label-common-gray           text=subdued
label-common-disabled       text=faint
label-common-error          text=danger-text
label-common-success        text=success-text
label-common-warning        text=warning-text
hyperlink-accent            text=accent-text
hyperlink-destructive       text=danger-text
hyperlink-share             text=accent-text
radio-group-description     color=subdued
themethumbnail              border=border text=text

# Lines.
separator                   primary=separator secondary=separator
legacy-separator            primary=separator
list-header-outline         primary=separator secondary=separator
navigation-bar-divider      0=separator 1=separator
button-group-separator      background=separator
meeting-associated-space    background=raised separator=separator
meeting-associated-space-primary   text=text
meeting-associated-space-secondary text=subdued
compose-area-divider-default  0=separator 1=separator
compose-area-divider-announce 0=accent-text 1=accent-text
compose-area-divider-error    0=danger-text 1=danger-text
compose-area-divider-warn     0=warning-text 1=warning-text
hv-default                  border=border
hv-rectButton               border=border
focus                       border=accent-text
global-focus                outline=accent-text

# Banners: a tint of the status colour, with the status colour as text. The text colour reads on
# the page as well, where pages show a status line without a banner.
banner-error                background=danger-subtle text=danger-text
banner-issue                background=warning-subtle text=warning-text
banner-warning              text=warning-text
banner-success              background=success-subtle text=success-text
banner-announcement         background=accent-subtle text=accent-text
banner-transient            background=raised text=text
alertBackground             default=accent-subtle
alertText                   default=text warning=warning-text
newFeature-banner           background=accent-subtle text=text helpTipIcon=accent-text newFeatureIcon=accent-text shortcutTipIcon=accent-text
notificationToast           background=raised border=separator text=text
textToast                   background=raised border=separator text=text
textToastButton-incomingCall-decline text=danger-text
chat-new-message-newMessageBanner text=accent-text
chat-new-message-newReplyBanner   background=accent-subtle text=text
indentationBar              danger=danger-text default=separator info=accent-text success=success-text warning=warning-text

# Badges and status marks. A badge filled with accent-text carries on-accent-text; the status
# marks are drawn on their banners and on the page.
badge                       background=accent-text text=on-accent-text
badge-secondary             background=muted text=subdued
badge-notification          indicator=accent-text
badge-error                 alert=danger-text indicator=danger-text
badge-recording             indicator=danger-text
badge-warning               icon=warning-text indicator=warning-text
badge-caution               indicator=warning-text
badge-success               indicator=success-text
message-badge-regular       background=muted text=subdued
message-badge-important     background=danger text=on-danger
alertbadge-announcement     background=accent-subtle text=accent-text
alertbadge-blocked          background=danger-subtle text=danger-text
alertbadge-default          background=muted text=text
alertbadge-defaultStatic    background=muted text=text
alertbadge-important        background=danger-subtle text=danger-text
alertbadge-success          background=success-subtle text=success-text
alertbadge-warning          background=warning-subtle text=warning-text
newFeature-badge            background=accent text=on-accent border=accent
newFeature-badgeWithBorder  background=accent border=on-accent
newFeature-tag              background=accent-subtle border=accent-text
meetingRecording-indicator  inProgress=danger-text paused=warning-text
cancelicon-default          icon=danger-text

# Buttons. Primary: the accent fill. Secondary and the quieter kinds: the pane colour with a border.
button                      primary=accent
buttonText                  primary=on-accent secondary=text
button-primary              background=accent border=accent text=on-accent
button-secondary            background=raised border=border text=text
button-secondary-active     background=raised border=border text=text
button-common               background=raised text=text
button-common-secondary     background=raised border=border text=subdued
button-accent-fill          background=accent border=accent text=on-accent
button-accent-ghost         background=clear text=accent-text
button-cancel-fill          background=danger border=danger text=on-danger
button-cancel-ghost         background=clear text=danger-text
button-cancel-outline       background=clear border=danger-text text=danger-text
button-join-fill            background=success border=success text=on-success
button-join-outline         background=clear border=success-text text=success-text
button-join-animated-gradient-background-normal 0=success 1=success
button-ghost                background=clear border=clear text=text
button-ghost-active         background=muted border=clear text=text
button-hyperlink            background=clear border=clear text=accent-text
button-message-fill         background=accent border=accent text=on-accent
button-message-ghost        background=clear text=text
button-layout               background=accent-text border=border text=text
button-counter              background=muted border=border text=text
button-dialpad              background=raised border=border
button-dialpad-text         characters=subdued number=text
button-dialpad-special      background=raised
button-dialpad-special-text characters=subdued number=text
button-call-control-panel   background=raised text=text
button-overlay              background=overlay border=on-overlay text=on-overlay
hv-underlineButton          background=accent-text text=text
hv-spaceActionsButton       icon=subdued
hv-titilebar-recordinglabel background=overlay-danger
toggleButton-active         background=accent border=accent text=on-accent
toggleButton-inactive       background=raised border=border text=text
toggleButtonAccent-active   background=accent text=on-accent
toggleButtonAccent-inactive background=accent-subtle text=accent-text
toggleButtonOverlay-active  background=on-overlay border=on-overlay text=text
toggleButtonOverlay-inactive background=overlay border=on-overlay text=on-overlay
dualbutton-standard         background=raised border=border
dualbutton-standard-button  background=clear text=text
dualbutton-overlay          background=overlay border=on-overlay
dualbutton-overlay-button   background=overlay text=on-overlay
coachmarkteaching           background=accent
coachmarkteaching-button-primary   background=raised border=raised text=text
coachmarkteaching-button-secondary background=accent border=on-accent text=on-accent
coachmarkteaching-button-hyperlink background=clear border=clear text=on-accent
interactiveicon-container   background=clear
interactiveicon-primary-filled-icon   active=accent-text inactive=subdued
interactiveicon-primary-outline-icon  active=accent-text inactive=subdued
interactiveicon-secondary-filled-icon active=text inactive=subdued
interactiveicon-quaternary-filled-icon active=text
interactiveicon-tertiary-filled-favorite-icon active=warning-text
interactiveicon-tertiary-filled-icon inactive=subdued
globalHeader-closeButton    background=clear text=text
globalHeader-maxMinButton   background=clear text=text
globalHeader-buttonIcon     background=clear icon=text
globalHeader-buttonStatus   background=clear text=text
globalHeader-buttonDevice   background=clear
globalHeader-buttonDevice-text active=text inactive=subdued
globalHeader-container      background=surface
globalHeader-modifierChip   background=muted text=text
globalHeader-searchCancelButton background=clear border=border text=text
globalHeader-textfield      background=field border=border borderModifier=accent-text searchIcon=subdued text=text
globalHeader                textfieldClearIcon=subdued
globalHeader-textfieldPlaceholderText text=subdued
globalHeader-textfieldWin   background=field

# Selection controls. Checked: the accent fill with an on-accent tick; unchecked: the field colour
# inside a border. The switch draws its track from the checkbox backgrounds, its knob from
# "hv-menuItemButton-text" when on and "checkbox-unchecked-border" when off.
checkbox-checked            background=accent border=accent icon=on-accent text=text
checkbox-unchecked          background=field border=border text=text
radio-checked               background=field border=accent icon=accent text=text
radio-unchecked             background=field border=border text=text
hv-menuItemButton           text=on-accent
toggle-toggled              background=accent border=accent
toggle-toggled-thumb        tint=on-accent
toggle-untoggled            background=field border=border
toggle-untoggled-thumb      tint=border

# Tabs. The selected main tab is an accent pill; the selected accessory in the side pane is tinted.
tab-active                  background=accent text=on-accent
tab-inactive                background=clear text=text
tab-button                  background=clear
tab-selected                background=accent-subtle
navigationtab               background=clear text=text
tab                         cobalt=accent-text cyan=accent-text default=separator gold=warning-text lime=success-text mint=success-text orange=warning-text pink=danger-text purple=accent-text refresh=accent-text slate=subdued violet=accent-text

# Text fields and lists. The field border turns accent while typing; selected text is tinted.
textinput                   background=field/checked:accent-subtle border=border/focused:accent-text/checked:accent-text text=text
textinput-placeholder       text=subdued
textinput-error             background=danger-subtle border=danger-text text=danger-text
codeinput                   background=field border=border text=text
codeinput-error             background=danger-subtle border=danger-text text=danger-text
search                      background=field border=border text=text
search-placeholder          text=subdued
combobox                    background=field border=border/focused:accent-text icon=subdued text=text
combobox-placeholder        text=subdued
menulistbackground-primary  background=raised border=border
menulistbackground-secondary background=raised border=border
menulistbackground-tertiary background=raised border=border
listitem                    background=clear dotdivider=separator icon=subdued textmissed=danger-text textprimary=text textsecondary=subdued textsecondarycompany=subdued tick=accent-text
listItem                    primary=clear
classifications-menu        background=raised border=border
classifications-menu-right  icon=subdued
classifications-menu-CLevel color=danger-text
classifications-menu-confidential color=warning-text
classifications-menu-cybersec color=accent-text
classifications-menu-lowrisk color=success-text
classifications-menu-public color=subdued

# Scroll bars, sliders and progress. A fill reads against its track and against the page.
scrollbar-track             background=clear
scrollbar-thumb             background=border
scrollbar-arrow-button      background=clear text=subdued
hv-scrollbar                background=clear
hv                          scrollbarHandle=border
hv-slider                   empty=separator full=accent-text handle=accent-text
slider-handle               background=accent-text border=border
slider-track-empty          background=separator
slider-track-indicator      background=accent-text
spinner-loading             cursor=accent-text track=separator
spinner-loading-common      cursor=accent-text track=separator
spinner-progress            cursor=accent-text track=separator
indeterminate-progressbar   background=separator
# The toolkit slider draws its track from the hovered colour and its fill from the focused one.
meetingCardListItem         background=raised border=border/hovered:separator/focused:accent-text textPrimary=text textSecondary=subdued

# Sound modes: the selected mode is an accent button, the others quiet.
sound-mode-inactive         background=field text=text
{sound_modes}

# Tags and chips: a quiet fill with ordinary text; the primary tag is tinted.
{tags}
tag-primary                 background=accent-subtle border=accent-text text=text
tags-primary                background=accent-subtle border=accent-text text=text
tags-error                  background=danger-subtle border=danger-text text=danger-text
chips-background            error=danger-subtle
chips-outline               error=danger-text normal=border
chips-outline-multiline     background=clear
chips-outline-multiline-text cobalt=text cyan=text lime=text mint=text orange=text pink=text purple=text violet=text
chips-text                  error=danger-text
{multiline_chips}
teamMarker-background       archived=faint cobalt=accent-text cyan=accent-text default=muted gold=warning-text lime=success-text mint=success-text orange=warning-text pink=danger-text purple=accent-text slate=subdued violet=accent-text

# Avatars and presence.
avatar-chat-bubble          border=border
avatar-chat-bubble-icon     active=accent-text disabled=faint hover=text normal=subdued pressed=text
avatar-color-avatar-background cobalt=accent-subtle cyan=accent-subtle default=muted error=danger-subtle gold=warning-subtle lime=success-subtle mint=success-subtle orange=warning-subtle pink=danger-subtle purple=accent-subtle slate=muted success=success-subtle violet=accent-subtle yellow=warning-subtle
avatar-color-avatar-text    default=text error=danger-text success=success-text
avatar-presence-icon        active=success-text away=warning-text background=raised busy=danger-text call=danger-text dnd=danger-text meeting=danger-text ooo=accent-text presenting=danger-text schedule=accent-text
avatar-presence-icon-on     device=subdued hold=warning-text mobile=success-text
avatar-presence-icon-quiet  hours=subdued
participantListItem         audioMuted=danger-text audioUnmuted=subdued
reaction-background-gradient 0=accent-subtle 1=accent-subtle
reaction-badge-primary      background=muted border=separator
reaction-badge-primary-reacted   text=accent-text
reaction-badge-primary-unreacted text=text

# Cards, files and attachments.
card-active                 background=raised
card-inactive               background=surface
card-cancelled              background=danger-subtle
card-success                background=success-subtle
card-transparent            background=clear
card-disabled               border=separator
meetingmarker-active        background=success
meetingmarker-default       background=accent
meetingmarker-inactive      background=muted
content-file-list-item      background=raised
content-file-list-item-label disabled=faint primary=text secondary=subdued
content-file-list-item-previewBox background=muted icon=subdued
content-file-card-item      border=separator
content-file-card-item-label disabled=faint primary=text secondary=subdued
content-file-card-item-overlay-background normal=scrim
content-file-card-item-previewBox background=muted icon=subdued
attachment-audio            background=raised outline=separator
attachment-audio-file       detail=subdued
attachment-audio-time       left=subdued
attachment-ecm-no-thumbail  background=raised border=separator
attachment-ecm-no-thumbail-banner-text primary=text secondary=subdued
attachment-ecm-no-thumbail-previewBox background=muted icon=subdued
attachment-file-branded-sent background=raised border=separator
attachment-file-branded-sent-label primary=text secondary=subdued
attachment-file-branded-sent-previewBox icon=subdued
attachment-file-branded-sent-previewBox-background doc=accent-subtle excel=success-subtle keynotes=accent-subtle onenote=accent-subtle pdf=danger-subtle powerpoint=warning-subtle sheets=success-subtle slides=warning-subtle word=accent-subtle
attachment-file-default-sent background=raised border=separator
attachment-file-default-sent-label primary=text secondary=subdued
attachment-file-default-sent-previewBox background=muted icon=subdued
attachment-file-error-sent  background=danger-subtle border=danger-text
attachment-file-error-sent-label disabled=faint primary=text secondary=subdued
attachment-file-error-sent-previewBox background=muted icon=danger-text
attachment-file-preview-thumbnail-sent background=raised border=separator
attachment-file-preview-thumbnail-sent-overlay-background normal=scrim
attachment-file-preview-thumbnail-sent-overlay-label primary=on-overlay secondary=on-overlay
attachment-unfurl           background=raised border=separator
attachment-unfurl-site      description=subdued title=text url=accent-text
space-bricklet              background=raised header=subdued
space-bricklet-title-read   text=subdued
space-bricklet-title-unread text=text

# Messages.
message-bodyText-primary    text=text
message-bodyText-secondary  text=subdued
message-bodyText-extParticipants text=warning-text
message-bodyText-mention-all   text=accent-text
message-bodyText-mention-other text=accent-text
message-bodyText-mention-self  text=accent-text
message-forward             text=subdued
message-headerText-default  text=text
message-headerText-extParticipants text=warning-text
message-reactions           background=muted outline=separator
message-reactions-count     default=text
message-reactions-count-has-self reaction=accent-text
message-reactions-details-contact name=text
message-reactions-details-description text=subdued
message-reactions-details   presence=success-text
message-reactions-details-time stamp=subdued
message-scheduled-header    background=accent-subtle border=separator icon=accent-text iconalert=warning-text link=accent-text text=text
message-scheduled-message-alertBackground active=warning-subtle hover=warning-subtle normal=warning-subtle
message-scheduled-message   alertIcon=warning-text alertText=warning-text background=raised footerText=subdued headerText=text text=text
message-toolbar             background=raised border=separator icon=subdued iconAlert=warning-text

# Calls, meetings and pickers (no page of ours draws these yet).
call-history-item           background=raised
call-history-item-ai        background=accent-subtle text=accent-text
call-history-item-direction icon=subdued text=subdued
call-history-item-duration  text=subdued
call-history-item-error     indicator=danger-text
call-history-item-header    text=text
call-history-item-log       text=subdued
call-history-item-missed-header text=danger-text
call-history-item-notes-header text=text
call-history-item-notes     icon=subdued text=subdued
call-history-item-subheader text=subdued
call-history-item-success   indicator=success-text
call-history-item-time      text=subdued
call-history-item-verification icon=success-text text=success-text
call-history-item-warning   indicator=warning-text
call-history-text-primary   text=text
call-history-text-secondary text=subdued
pickup-notification-caller-name-text color=text
pickup-notification-from-text color=subdued
pickup-notification-header-title-text color=text
pickup-notification-title-text color=text
pickers-datePicker-date     background=clear border=accent-text text=text unreadBadge=accent-text
pickers-datePicker-month    text=text
pickers-datePicker-weekDay  text=subdued
pickers-dayPicker-day-active   background=accent border=accent text=on-accent
pickers-dayPicker-day-inactive background=clear border=border text=text
closedcaption-background    dark=overlay light=raised
closedcaption-text          dark=on-overlay light=text
closedcaption-speaker       dark=on-overlay light=subdued
closedcaption-button-dark   background=overlay border=on-overlay text=on-overlay
closedcaption-button-light  background=raised border=border text=text
sharewindow-border          active=accent-text inactive=border selected=accent-text
sharewindow-control-button-active    background=accent border=accent text=on-accent
sharewindow-control-button-primary   background=accent border=accent text=on-accent
sharewindow-control-button-secondary background=raised border=border text=text
sharewindow-control-dragger inactive=border primary=accent-text
sharewindow-control-text    inactive=subdued primary=text
sharewindow-preview         active=accent-text inactive=border
sharewindow-viewwindow      active=accent-text hovered=border selected=accent-text
shortcutinput-inactive              background=field border=border text=text textBackground=muted
shortcutinput-active-checking       background=field border=accent-text text=text textBackground=muted
shortcutinput-active-populated      background=field border=accent-text text=text textBackground=muted
shortcutinput-active-reassign       background=warning-subtle border=warning-text text=warning-text textBackground=muted
shortcutinput-active-available      background=success-subtle border=success-text text=success-text textBackground=muted
shortcutinput-active-unavailable    background=danger-subtle border=danger-text text=danger-text textBackground=muted
touchbar-call               background=success icon=on-success
touchbar-endCall            background=danger icon=on-danger
{touchbar}
touchbar-toggleMuteAudio    background=muted icon=overlay-danger
videoSupport                containerBackground=surface
videoSupport-controls-button background=overlay border=on-overlay icon=on-overlay text=on-overlay
videoSupport-slider         background=overlay border=on-overlay
videoSupport-slider-mover   background=on-overlay border=on-overlay
videoSupport-slider-track   empty=border fill=accent-text
videoSupport-videoNameLabels-videoOff background=overlay icon=on-overlay iconMute=on-overlay iconUnmute=on-overlay name=on-overlay role=on-overlay
videoSupport-videoNameLabels-videoOn  background=overlay icon=on-overlay iconMute=on-overlay iconUnmute=on-overlay name=on-overlay role=on-overlay
"""

TAG_HUES = ["cobalt", "gold", "lime", "mint", "orange", "pink", "purple", "slate", "violet"]
TOUCHBAR_QUIET = ["contacts", "content", "links", "lockActive", "meetings", "messages", "standardButton",
                  "toggleMuteVideo", "whiteboard"]
CHIP_NUMBERS = ["one", "two", "three", "four", "five", "six", "seven", "eight", "nine", "ten", "unknown"]


def family_lines():
    """The table with its repeated families written out, each with the choice its siblings share."""
    sound = "\n".join("sound-mode-%s background=accent text=on-accent" % mode for mode in SOUND_MODES)
    tags = []
    for kind in ("tag", "tags"):
        for word in TAG_HUES + ["static", "staticShare", "overlay"]:
            if kind == "tags" and word in ("staticShare", "pink"):
                continue
            if word == "overlay":
                tags.append("%s-overlay background=overlay border=on-overlay text=on-overlay" % kind)
            else:
                tags.append("%s-%s background=muted border=separator text=text" % (kind, word))
    chips = "\n".join("multilineChip-%s outline=border text=text" % n for n in CHIP_NUMBERS)
    touch = "\n".join("touchbar-%s background=muted icon=text" % n for n in TOUCHBAR_QUIET)
    text = FAMILIES.format(sound_modes=sound, tags="\n".join(tags), multiline_chips=chips, touchbar=touch)
    for line in text.splitlines():
        line = line.strip()
        if line and not line.startswith("#"):
            yield line


def assignments():
    """token -> (base, {state: base}) from the table."""
    table = {}
    for line in family_lines():
        family, *parts = line.split()
        for part in parts:
            name, _, choice = part.partition("=")
            base, *overrides = choice.split("/")
            token = "%s-%s" % (family, name)
            if token in table:
                raise SystemExit("themes.py: %s has two lines" % token)
            states = {}
            for override in overrides:
                state, _, other = override.partition(":")
                states[state] = other
            for used in [base] + list(states.values()):
                if used not in BASE["dark"]:
                    raise SystemExit("themes.py: %s names the unknown base colour %s" % (token, used))
            table[token] = (base, states)
    return table


def parse_hex(value):
    value = value.lstrip("#")
    r, g, b = (int(value[i:i + 2], 16) for i in (0, 2, 4))
    a = int(value[6:8], 16) / 255 if len(value) == 8 else 1
    return r, g, b, round(a, 3)


def mix(colour, toward, amount):
    r, g, b, a = colour
    tr, tg, tb, _ = toward
    return (round(r + (tr - r) * amount), round(g + (tg - g) * amount), round(b + (tb - b) * amount), a)


def shades(theme):
    """Every palette colour of a theme: each base colour and its hovered and pressed shades."""
    base = {name: parse_hex(value) for name, value in BASE[theme].items()}
    black, white, text = (0, 0, 0, 1), (255, 255, 255, 1), base["text"]
    colours = {}
    for name, colour in base.items():
        colours[name] = colour
        kind = KIND.get(name, "ink")
        if kind == "fill":
            colours[name + "-hovered"] = mix(colour, black, 0.12)
            colours[name + "-pressed"] = mix(colour, black, 0.24)
        elif kind == "surface":
            colours[name + "-hovered"] = mix(colour, text, 0.06)
            colours[name + "-pressed"] = mix(colour, text, 0.12)
        elif kind == "overlay":
            colours[name + "-hovered"] = mix(colour, white, 0.08)
            colours[name + "-pressed"] = mix(colour, white, 0.16)
        elif kind == "clear":
            colours[name + "-hovered"] = text[:3] + (0.06,)
            colours[name + "-pressed"] = text[:3] + (0.12,)
    return colours


def state_names(theme, base, overrides):
    """State -> palette name; a state left out takes the normal colour when read."""
    kind = KIND.get(base, "ink")
    states = {"normal": base}
    if kind != "ink":
        states["hovered"] = base + "-hovered"
        states["pressed"] = base + "-pressed"
    states["disabled"] = DISABLED[kind]
    states.update(overrides)
    return {state: "%s-%s" % (theme, name) for state, name in states.items()}


def rgba(colour):
    r, g, b, a = colour
    return {"r": r, "g": g, "b": b, "a": a}


def palette_file():
    families = [{"color": "transparent_colors", "variations": [{"name": "transparent", "rgba": rgba((0, 0, 0, 0))}]}]
    for _, theme, _ in MODES:
        variations = []
        for name, colour in shades(theme).items():
            entry = {"name": "%s-%s" % (theme, name)}
            if colour[3] == 1:
                entry["hex"] = "#%02x%02x%02x" % colour[:3]
            entry["rgba"] = rgba(colour)
            variations.append(entry)
        families.append({"color": theme, "variations": variations})
    return {"name": "Colors", "parent": "Colors", "colors": families}


def compact(value):
    return json.dumps(value, separators=(",", ":"))


def write_json(path, value):
    """One token or colour family a line: readable in a diff, small in the repository."""
    lines = []
    for key, item in value.items():
        if isinstance(item, dict):
            inner = ",\n".join("  %s: %s" % (json.dumps(k), compact(v)) for k, v in item.items())
            lines.append("%s: {\n%s\n }" % (json.dumps(key), inner))
        elif isinstance(item, list):
            inner = ",\n".join("  " + compact(v) for v in item)
            lines.append("%s: [\n%s\n ]" % (json.dumps(key), inner))
        else:
            lines.append("%s: %s" % (json.dumps(key), json.dumps(item)))
    with open(path, "w") as out:
        out.write("{\n " + ",\n ".join(lines) + "\n}\n")


def write_all(folder, design_tokens_file=DESIGN_TOKENS):
    with open(design_tokens_file) as source:
        design_tokens = [line.strip() for line in source if line.strip() and not line.startswith("#")]
    table = assignments()
    missing = [t for t in design_tokens if t not in table]
    if missing:
        raise SystemExit("themes.py: no colour chosen for %s" % ", ".join(missing))
    design = set(design_tokens)
    unknown = [t for t in table if t not in design and t not in OWN_TOKENS]
    if unknown:
        raise SystemExit("themes.py: the table names tokens nothing knows: %s" % ", ".join(unknown))
    ours = sorted(t for t in table if t not in design)
    absent = [t for t in OWN_TOKENS if t not in table]
    if absent:
        raise SystemExit("themes.py: no colour chosen for %s" % ", ".join(absent))

    write_json(os.path.join(folder, "colors.json"), palette_file())
    for mode, theme, title in MODES:
        colours = shades(theme)
        kantel = "Kantel" + title
        design_sets = {}
        for token in design_tokens:
            base, overrides = table[token]
            names = state_names(theme, base, overrides)
            design_sets[token] = {state: rgba(colours[name[len(theme) + 1:]]) for state, name in names.items()}
        write_json(os.path.join(folder, "kantel_%s.json" % mode),
                   {"name": kantel, "parent": kantel, "tokens": design_sets})
        write_json(os.path.join(folder, "%s.json" % mode),
                   {"name": title, "parent": title,
                    "tokens": {t: state_names(theme, *table[t]) for t in ours}})


if __name__ == "__main__":
    write_all(os.path.join(REPO, "resources", "Themes"))
