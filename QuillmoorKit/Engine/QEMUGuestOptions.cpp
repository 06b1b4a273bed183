#include "QuillmoorKit/Engine/QEMUGuestOptions.h"

namespace qm {

QEMUGuestOptions QEMUGuestOptions::fromJson(const Json& json)
{
    QEMUGuestOptions options;
    if (!json.is_object())
        return options;
    if (const Json* rules = JsonRead::member(json, "portForwards"); rules && rules->is_array()) {
        for (const Json& element : *rules) {
            try {
                options.portForwards.push_back(QEMUPortForwardRule::fromJson(element));
            } catch (const DecodingError&) {
            }
        }
    }
    if (const Json* card = JsonRead::member(json, "networkCard"); card && card->is_string())
        options.networkCard
            = fromString<QEMUNetworkCard>(card->get<std::string>()).value_or(QEMUNetworkCard::automatic);
    if (const Json* drivers = JsonRead::member(json, "guestDriversInstalled"); drivers && drivers->is_boolean())
        options.guestDriversInstalled = drivers->get<bool>();
    return options;
}

Json QEMUGuestOptions::toJson() const
{
    Json json = Json::object();
    if (!portForwards.empty()) {
        Json rules = Json::array();
        for (const auto& rule : portForwards)
            rules.push_back(rule.toJson());
        json["portForwards"] = rules;
    }
    json["networkCard"] = std::string(toString(networkCard));
    if (guestDriversInstalled)
        json["guestDriversInstalled"] = true;
    return json;
}

QEMUGuestOptions QEMUGuestOptions::forConfig(const VMConfig& config)
{
    auto found = config.unknownKeys.find("qemu");
    if (found == config.unknownKeys.end())
        return {};
    return fromJson(found->second.toJson());
}

void QEMUGuestOptions::store(VMConfig& config) const
{
    if (*this == QEMUGuestOptions {}) {
        config.unknownKeys.erase("qemu");
        return;
    }
    config.unknownKeys.insert_or_assign("qemu", JSONValue::fromJson(toJson()));
}

}
