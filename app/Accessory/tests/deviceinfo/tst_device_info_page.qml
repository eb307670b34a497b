import QtQuick
import QtTest
import Faceloom 1.0
import Perivox 1.0
import PerivoxTesting 1.0
import InfoTest 1.0
import "qrc:/Qml"

// The information page as the content pane shows it, over the real controller, driven by clicks;
// what leaves is what reaches the view models and the desktop.
TestCase {
    id: testCase
    name: "DeviceInfoPage"
    when: windowShown
    width: 560
    height: 900
    visible: true

    Component {
        id: viewComponent
        AccContentView { width: 532; height: 880 }
    }

    Component {
        id: signalSpy
        SignalSpy {}
    }

    readonly property var headset: ({kind: 2, serial: "HS-9", model: "Varen 462", name: "Desk headset",
                                     version: "3.1.0", logCollectionVisible: true, localSelBtnVisible: true,
                                     localSelBtnEnabled: true,
                                     localUpgStatusText: "Load a firmware file from your local drive."})

    function init() {
        App.animationsOff = true
        InfoProbe.clear()
        InfoProbe.setChannel("local", "Stable", true, false)
        OpenedLinks.clear()
    }

    function child(item, name) {
        if (!item)
            return null
        if (item.objectName === name)
            return item
        const kids = item.children
        for (let i = 0; i < kids.length; ++i) {
            const found = child(kids[i], name)
            if (found)
                return found
        }
        return null
    }

    function showPage(device, settings) {
        const view = createTemporaryObject(viewComponent, testCase)
        verify(view)
        InfoProbe.setDevice(view.controller, device)
        InfoProbe.showInfo(view.controller, device.name, settings || [])
        waitForRendering(view)
        return view
    }

    function withFlags(device, flags) {
        const copy = Object.assign({}, device)
        return Object.assign(copy, flags)
    }

    function clickOn(view, name) {
        const item = child(view.deviceInfoView, name)
        verify(item, name)
        verify(item.visible, name + " is shown")
        mouseClick(item)
        return item
    }

    function test_select_file_goes_through_the_file_dialog_and_remove_drops_it() {
        const view = showPage(headset)
        const fileButton = child(view.deviceInfoView, "fileButton")
        compare(fileButton.text, "Select file")

        clickOn(view, "fileButton")
        tryVerify(() => InfoProbe.dialogOpen("firmwareFileDialog"))
        compare(InfoProbe.dialogShape("firmwareFileDialog"), "Select firmware|" + InfoProbe.downloadsFolder + "|1")
        const firmware = InfoProbe.makeFile("headset-3.2.0.bin")
        // The file is checked off the GUI thread; its answer comes back to the page.
        const checked = signalSpy.createObject(view, {target: view.controller, signalName: "firmwareFileChecked"})
        verify(InfoProbe.enterInDialog("firmwareFileDialog", firmware))
        tryVerify(() => !InfoProbe.dialogOpen("firmwareFileDialog"))
        checked.wait(30000)
        compare(InfoProbe.calls(), ["selectLocalFile HS-9 " + firmware])

        // The view model's answer arrives as new facts: a file is loaded.
        InfoProbe.setDevice(view.controller, withFlags(headset, {localUpgBtnVisible: true, localUpgBtnEnabled: true,
                                                                localUpgStatusText: "Firmware (3.2.0) is loaded"}))
        waitForRendering(view)
        compare(fileButton.text, "Remove")
        clickOn(view, "localUpgradeButton")
        clickOn(view, "fileButton")
        compare(InfoProbe.calls(), ["selectLocalFile HS-9 " + firmware, "upgradeFromLocalFile HS-9",
                                    "cancelUpgrade HS-9"])
    }

    function test_a_cancelled_file_dialog_changes_nothing() {
        const view = showPage(headset)
        clickOn(view, "fileButton")
        tryVerify(() => InfoProbe.dialogOpen("firmwareFileDialog"))
        InfoProbe.cancelDialog("firmwareFileDialog")
        tryVerify(() => !InfoProbe.dialogOpen("firmwareFileDialog"))
        compare(InfoProbe.calls(), [])
    }

    function test_the_log_button_is_disabled_while_collecting() {
        const view = showPage(headset)
        const collect = child(view.deviceInfoView, "collectLogButton")
        const change = child(view.deviceInfoView, "changeLocationButton")
        compare(collect.text, "Collect logs")
        verify(collect.enabled)

        clickOn(view, "collectLogButton")
        compare(InfoProbe.collections(), 1)
        compare(collect.text, "Collecting ...")
        verify(!collect.enabled)
        verify(!change.enabled)
        mouseClick(collect)
        compare(InfoProbe.collections(), 1)

        InfoProbe.finishCollection("/srv/logs/HS-9")
        tryVerify(() => collect.enabled)
        compare(collect.text, "Collect logs")
        compare(OpenedLinks.urls, ["file:///srv/logs/HS-9"])
    }

    function test_change_location_keeps_the_chosen_folder() {
        const start = InfoProbe.makeFolder("logs-before")
        InfoProbe.storeLogPath(start)
        const view = showPage(headset)
        compare(child(view.deviceInfoView, "logFolderText").text, start)

        clickOn(view, "changeLocationButton")
        tryVerify(() => InfoProbe.dialogOpen("logFolderDialog"))
        compare(InfoProbe.dialogShape("logFolderDialog"), "Change location|" + start + "|2")
        const target = InfoProbe.makeFolder("logs-after")
        verify(InfoProbe.enterInDialog("logFolderDialog", target))
        tryVerify(() => !InfoProbe.dialogOpen("logFolderDialog"))
        compare(InfoProbe.storedLogPath(), target)
        compare(child(view.deviceInfoView, "logFolderText").text, target)
    }

    function test_the_beta_switch_sends_the_channel_once() {
        InfoProbe.setChannel("local", "Stable", false, false)
        const view = showPage(headset)
        verify(child(view.deviceInfoView, "betaSection").visible)
        const section = child(view.deviceInfoView, "betaSwitch")
        const toggle = child(section, "settingSwitch")
        mouseClick(toggle)
        compare(InfoProbe.calls(), ["setFirmwareChannel HS-9 beta"])
        verify(view.controller.betaChannelEnabled)
        verify(!child(view.deviceInfoView, "channelRow").visible)
    }

    function test_a_cloud_channel_shows_its_row_instead_of_the_switch() {
        InfoProbe.setChannel("cloud", "Beta", false, true)
        const view = showPage(headset)
        verify(!child(view.deviceInfoView, "betaSection").visible)
        verify(child(view.deviceInfoView, "channelRow").visible)
        compare(child(view.deviceInfoView, "infoChannelValue").text, "Beta")
    }

    function test_the_guide_opens_in_the_browser_and_unknown_models_have_none() {
        const view = showPage(headset)
        compare(child(view.deviceInfoView, "helpCenterButton").text, "Help center")
        clickOn(view, "helpCenterButton")
        compare(OpenedLinks.urls.length, 1)
        verify(OpenedLinks.urls[0].startsWith("https://"))

        InfoProbe.setDevice(view.controller, withFlags(headset, {model: "Varen 999"}))
        waitForRendering(view)
        verify(!child(view.deviceInfoView, "guideSection").visible)
    }

    function test_the_update_button_starts_the_cloud_update() {
        const view = showPage(withFlags(headset, {upgBtnVisible: true, upgBtnEnabled: true,
                                                  upgStatusText: "Firmware update (3.2.0) is available",
                                                  upgStatusTextColor: "label-warning-text"}))
        const button = child(view.deviceInfoView, "upgradeButton")
        compare(button.text, "Start update")
        clickOn(view, "upgradeButton")
        compare(InfoProbe.calls(), ["startUpgrade HS-9"])
    }

    function test_earbuds_page_with_its_battery_banner() {
        const earbuds = {kind: 3, serial: "QL-610-4471", model: "Q&L Varen 610", name: "Q&L Varen 610",
                         version: "2.4.17", logCollectionVisible: true, localSelBtnVisible: true,
                         localSelBtnEnabled: true, upgBtnVisible: true, upgBtnEnabled: true,
                         upgStatusText: "Firmware update (2.5.0) is available",
                         upgStatusTextColor: "label-warning-text",
                         localUpgStatusText: "Load a firmware file from your local drive."}
        InfoProbe.storeLogPath("/home/user/Documents/Varen Perivox/Accessory logs")
        const view = showPage(earbuds, [{key: "Info.Battery.Percentage", value: "", left: 38, right: 72},
                                        {key: "Info.Battery.Remaining", value: "", left: 3, right: 6},
                                        {key: "Audible.General.Language", value: "English"}])
        const banner = child(view.deviceInfoView, "deviceInfoBanner")
        verify(banner.visible)
        compare(child(banner, "bannerText").text,
                "Firmware update requires at least 50% battery. Please charge your earbuds.")
        verify(child(view.deviceInfoView, "batteryRow").visible)
        compare(child(view.deviceInfoView, "batteryTextL").text, "3h")
        verify(!child(view.deviceInfoView, "fileButton").enabled)

        compare(Screenshots.save(view, "acc_device_info_earbuds"), "")
    }
}
