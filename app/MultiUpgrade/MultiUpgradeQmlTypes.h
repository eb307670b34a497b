#pragma once

// Registers the multi-device upgrade windows' controllers and list model with the program's QML
// module "Perivox" 1.0. Once per process, before the first of those views loads.
void registerMultiUpgradeQmlTypes();
