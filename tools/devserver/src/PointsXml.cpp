#include "PointsXml.h"

#include "NumberText.h"

#include <tinyxml.h>

namespace devserver {

namespace {

std::string checkPoint(const TiXmlElement &point, size_t index)
{
    static const char *const kNumbers[] = {"x", "y", "lon", "lat", "weight", "acc"};
    static const char *const kIntegers[] = {"use", "userid"};
    for (const char *name : kNumbers)
        if (const char *value = point.Attribute(name); value && !parseFiniteDouble(value))
            return "point " + std::to_string(index) + ": bad value for attribute \"" + name + "\"";
    for (const char *name : kIntegers)
        if (const char *value = point.Attribute(name); value && !parseInt64(value))
            return "point " + std::to_string(index) + ": bad value for attribute \"" + name + "\"";
    return {};
}

} // namespace

std::string collectPoints(const TiXmlElement &parent, std::string &pointsXml)
{
    pointsXml.clear();
    size_t index = 0;
    for (const TiXmlElement *point = parent.FirstChildElement("point"); point;
         point = point->NextSiblingElement("point"), ++index) {
        if (std::string error = checkPoint(*point, index); !error.empty())
            return error;
        TiXmlPrinter printer;
        printer.SetStreamPrinting();
        point->Accept(&printer);
        pointsXml += printer.CStr();
    }
    return {};
}

} // namespace devserver
