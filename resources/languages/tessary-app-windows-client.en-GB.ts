<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_GB" sourcelanguage="en_US">
<context>
    <name>QObject</name>
    <message>
        <source>Customize headset</source>
        <translation>Customise headset</translation>
    </message>
    <message>
        <source>Customize your audible notifications.</source>
        <translation>Customise your audible notifications.</translation>
    </message>
    <message>
        <source>Personalization</source>
        <translation>Personalisation</translation>
    </message>
</context>
</TS>
