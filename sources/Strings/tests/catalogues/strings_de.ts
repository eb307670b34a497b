<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE">
<context>
    <name>QObject</name>
    <message>
        <source>Bluetooth</source>
        <translation>Bluetooth-Funk</translation>
    </message>
    <message>
        <source>Firmware update ({{0}}) is available</source>
        <translation>Firmware-Update ({{0}}) ist verfügbar</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>Close</source>
        <translation>Schließen</translation>
    </message>
</context>
</TS>
