#pragma once

// Registers the navigation pane's and the settings list's types with the program's QML module
// "Perivox" 1.0 and their records with Qt's meta-type system. Once per process, before the first
// view that uses them loads; further calls do nothing.
void registerAccNavQmlTypes();

// Registers the camera preset controllers and the records their signals and properties carry.
// Once per process; registerAccNavQmlTypes() calls it, as the content pane needs them.
void registerAccPresetQmlTypes();
