#include "Services/FeatureSettings/IFeatureSettingsManager.h"

// Out of line so the interfaces' type information lives in one object file.
IFeatureSettingsCallback::~IFeatureSettingsCallback() = default;
IFeatureSettingsManager::~IFeatureSettingsManager() = default;
IFeatureSettingsWriter::~IFeatureSettingsWriter() = default;
