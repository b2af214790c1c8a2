#include "support/MapRequests.h"

#include <cstdlib>

namespace devserver::testing {

namespace {

// Later entries replace earlier ones with the same name; new names are appended.
Attributes merged(Attributes base, const Attributes &extra)
{
    for (const auto &[name, value] : extra) {
        bool replaced = false;
        for (auto &entry : base)
            if (entry.first == name) {
                entry.second = value;
                replaced = true;
            }
        if (!replaced)
            base.emplace_back(name, value);
    }
    return base;
}

} // namespace

Reply addMap(TestClient &client, long long userId, const Attributes &extra)
{
    const Attributes base{{"name", "Trail map"},  {"id", ""},           {"descr", "Ski runs"},
                          {"userid", std::to_string(userId)},          {"keywords", "ski,alps"},
                          {"price", ""},          {"hashcode", "0123456789abcdef0123456789abcdef"},
                          {"url", ""},            {"thumburl", ""},     {"rating", ""},
                          {"web", ""},            {"mph", ""},          {"tw", ""},
                          {"ski", ""},            {"pointsrev", "0"},   {"pts", "0"},
                          {"rev", "0"},           {"size", "1000"},     {"sizex", "640"},
                          {"sizey", "480"},       {"o", "0"},           {"lat", "46.100000"},
                          {"lon", "7.200000"},    {"mt", "1"},          {"lp", "1"},
                          {"src", "0"},           {"tile", "0"},        {"grid", "0"},
                          {"state", "P"}};
    return client.post("/?action=ADDMAP", element("map", merged(base, extra)));
}

Reply updateMap(TestClient &client, const std::string &id, std::optional<std::string> rev, long long userId,
                const Attributes &extra)
{
    const Attributes base{{"id", id}, {"userid", std::to_string(userId)}};
    const std::string target = rev ? "/?action=UPDATEMAP&rev=" + *rev : "/?action=UPDATEMAP";
    return client.post(target, element("map", merged(base, extra)));
}

Reply overwritePoints(TestClient &client, const std::string &id, const std::string &pointsRev,
                      const std::string &pointsXml)
{
    return client.post("/?action=OVERWRITEPOINTS&pointsrev=" + pointsRev,
                       "<document id=\"" + id + "\">" + pointsXml + "</document>");
}

Reply mapInfo(TestClient &client, const Attributes &query)
{
    return client.post("/?action=DOWNLOADMAPSINFO", "<document>" + element("map", query) + "</document>");
}

Reply getMaps(TestClient &client, const std::string &extraQuery)
{
    return client.get("/?action=GETMAPS&md=1&rowcount=0" + extraQuery);
}

std::vector<const TiXmlElement *> mapsOf(const Reply &reply)
{
    std::vector<const TiXmlElement *> maps;
    if (reply.root())
        for (const TiXmlElement *map = reply.root()->FirstChildElement("map"); map;
             map = map->NextSiblingElement("map"))
            maps.push_back(map);
    return maps;
}

std::vector<std::string> mapIdsOf(const Reply &reply)
{
    std::vector<std::string> ids;
    for (const TiXmlElement *map : mapsOf(reply))
        ids.push_back(map->Attribute("id") ? map->Attribute("id") : "");
    return ids;
}

long long toNumber(const std::string &text)
{
    return std::atoll(text.c_str());
}

} // namespace devserver::testing
