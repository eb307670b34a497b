<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="uk_UA">
<context>
    <name>QObject</name>
    <message>
        <source>Bluetooth</source>
        <translation>Блютуз</translation>
    </message>
</context>
</TS>
