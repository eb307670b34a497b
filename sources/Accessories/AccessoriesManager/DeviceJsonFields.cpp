/*
 * Carries text fields between an upgrade message's "params" object and the upgrade record, in
 * either direction: each requested key is looked up in the shared table and its member pointer
 * followed.
 */
#include "Accessories/AccessoriesManager/DeviceJsonFields.h"

#include "Utilities/Assert.h"

#include <json/json.h>

#include <cstring>

namespace device_json {

namespace {

const UpgradeField* upgradeField(const char* key)
{
    for (const auto& field : kUpgradeFields) {
        if (std::strcmp(field.key, key) == 0) {
            return &field;
        }
    }
    // Where the assertion does not stop the program, the null makes both callers skip this key and
    // go on with the next.
    DOVRA_ASSERT_MSG(false, "an upgrade field the table lacks");
    return nullptr;
}

} // namespace

std::string textOf(const Json::Value& object, const char* key)
{
    return object.isMember(key) ? object[key].asString() : std::string();
}

void readUpgradeFields(const Json::Value& params, std::initializer_list<const char*> keys,
                       device_setting_upgrading_info& info)
{
    // Keys not named here keep their old value in the record; a named but absent one is
    // overwritten with "".
    for (const char* key : keys) {
        if (const auto* field = upgradeField(key)) {
            info.*(field->member) = textOf(params, field->key);
        }
    }
}

Json::Value upgradeParams(const device_setting_upgrading_info& info, std::initializer_list<const char*> keys)
{
    Json::Value params(Json::objectValue);
    for (const char* key : keys) {
        if (const auto* field = upgradeField(key)) {
            params[field->key] = info.*(field->member);
        }
    }
    return params;
}

} // namespace device_json
