/*
 * Implements the to-geo and to-picture commands, which convert coordinate pairs read line by line
 * from an input stream using the calibration of a loaded map. Each command parses its arguments
 * through the shared parseArgs rules, loads MAP, and hands a conversion lambda to streamPairs.
 * streamPairs reads lines, splits each into two numbers, reports bad lines and calls the lambda
 * with a LineWriter. The lambdas write straight into space reserved in the writer's buffer and
 * commit the end pointer. finish then derives the exit status from write errors, read errors and
 * whether any line was bad.
 */
#include "cli/ConvertCommands.h"

#include "cli/CommandArgs.h"
#include "cli/LineIo.h"
#include "model/GeoTypes.h"
#include "model/VelmDoc.h"
#include "platform/NumberText.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

namespace velm::cli {

const char *const kToGeoHelp =
    "Usage: velm to-geo [--format dd|dms|ddm] MAP\n"
    "\n"
    "Converts picture positions to latitude and longitude with the calibration of MAP.\n"
    "Reads one position \"x y\" (pixels, separated by blanks) per line from standard\n"
    "input and writes one line per position: latitude and longitude separated by one\n"
    "blank, each with nine decimals.\n"
    "\n"
    "Options:\n"
    "  --format dd    decimal degrees with six decimals, e.g. -12.500000\n"
    "  --format dms   degrees, minutes, seconds, e.g. 12,30,00S\n"
    "  --format ddm   degrees and decimal minutes, e.g. 12,30.000000000S\n"
    "  --help         show this text\n"
    "\n"
    "A line that is not two numbers is reported on standard error with its line\n"
    "number and gets no output line; the other lines are still converted and the\n"
    "exit status is 2. A missing or unreadable MAP also gives status 2.\n";

const char *const kToPictureHelp =
    "Usage: velm to-picture [--clamped] MAP\n"
    "\n"
    "Converts geographic positions to picture positions with the calibration of MAP.\n"
    "Reads one position \"lat lon\" (decimal degrees, separated by blanks) per line\n"
    "from standard input and writes one line per position: \"x y inside\", with x and y\n"
    "in pixels (six decimals) and inside 1 when the position falls on the picture,\n"
    "else 0.\n"
    "\n"
    "Options:\n"
    "  --clamped   write \"x y\" only, with positions outside the picture moved onto\n"
    "              its border\n"
    "  --help      show this text\n"
    "\n"
    "A line that is not two numbers is reported on standard error with its line\n"
    "number and gets no output line; the other lines are still converted and the\n"
    "exit status is 2. A missing or unreadable MAP also gives status 2.\n";

namespace {

constexpr int kExitBadInput = 2;

// Only space and tab separate the numbers; any other character, a carriage return included, stays
// part of a token.
bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

// Splits a line into exactly two finite numbers.
bool parseTwoNumbers(std::string_view line, double &a, double &b)
{
    size_t i = 0;
    std::string_view tokens[3];
    int count = 0;
    // Tokens are collected while scanning, and a third token ends the parse at once. So "1 2 3"
    // fails without looking further, while "  1.5\t-2  " gives the tokens "1.5" and "-2".
    while (i < line.size()) {
        while (i < line.size() && isBlank(line[i]))
            ++i;
        if (i >= line.size())
            break;
        const size_t start = i;
        while (i < line.size() && !isBlank(line[i]))
            ++i;
        if (count == 2)
            return false;
        tokens[count++] = line.substr(start, i - start);
    }
    // An empty or all-blank line gives count 0 and a single number gives 1; both are rejected
    // here.
    if (count != 2)
        return false;
    auto x = parseDoubleExact(tokens[0]);
    auto y = parseDoubleExact(tokens[1]);
    // When either token does not parse, a and b are left untouched and the caller reports the
    // line.
    if (!x || !y)
        return false;
    a = *x;
    b = *y;
    return true;
}

void reportBadLine(std::FILE *err, unsigned long long lineNo, std::string_view line, bool tooLong)
{
    // The text of a line the reader flagged as too long is not echoed.
    if (tooLong) {
        std::fprintf(err, "velm: line %llu: line too long, expected two numbers\n", lineNo);
        return;
    }
    // At most 60 bytes of the line are quoted: a 75-byte line shows its first 60 bytes followed by
    // "...".
    constexpr size_t kShown = 60;
    std::string shown(line.substr(0, kShown));
    // Bytes below 0x20 become blanks so that the quoted text keeps the message on one line.
    for (char &c : shown)
        if (static_cast<unsigned char>(c) < 0x20)
            c = ' ';
    std::fprintf(err, "velm: line %llu: expected two numbers, got \"%s%s\"\n", lineNo, shown.c_str(),
                 line.size() > kShown ? "..." : "");
}

struct CommonArgs {
    std::string map;
    std::string format;   // to-geo
    bool clamped = false; // to-picture
};

// Returns an exit status when the arguments are not usable, else -1.
int parseConvertArgs(int argc, char **argv, bool toGeo, CommonArgs &args, std::FILE *out, std::FILE *err)
{
    ParsedArgs parsed;
    // Each command registers only its own option, so the lookup below for the other command's
    // option yields null.
    const int status = toGeo ? parseArgs("to-geo", kToGeoHelp, {{"--format", 1}}, argc, argv, parsed, out, err)
                             : parseArgs("to-picture", kToPictureHelp, {{"--clamped", 0}}, argc, argv, parsed, out, err);
    // parseArgs has already printed the help or the usage error, and its status is passed on
    // unchanged.
    if (status >= 0)
        return status;
    args.map = parsed.map;
    args.clamped = parsed.option("--clamped") != nullptr;
    if (const auto *format = parsed.option("--format")) {
        args.format = (*format)[0];
        // The format value is checked only after parsing; an unknown one ends the command with
        // status 2 before MAP is opened.
        if (args.format != "dd" && args.format != "dms" && args.format != "ddm") {
            std::fprintf(err, "velm to-geo: unknown format '%s', expected dd, dms or ddm\n", args.format.c_str());
            return kExitBadInput;
        }
    }
    return -1;
}

int finish(LineWriter &writer, LineReader &reader, bool badLines, std::FILE *err)
{
    // The writer is flushed first, so the good lines reach the stream even when bad lines decide
    // the status. errno is read right after the failing call.
    if (!writer.flush()) {
        std::fprintf(err, "velm: cannot write the output: %s\n", std::strerror(errno));
        return kExitBadInput;
    }
    if (reader.readError()) {
        std::fprintf(err, "velm: cannot read the input: %s\n", std::strerror(errno));
        return kExitBadInput;
    }
    // Bad lines are reported as they occur but only change the status here. One bad line among
    // many still gives status 2, with all the other lines converted.
    return badLines ? kExitBadInput : 0;
}


// Reads "a b" lines, hands each pair to `convert` with the output, and reports the
// lines that are not two numbers.
template <typename Convert>
int streamPairs(std::FILE *in, std::FILE *out, std::FILE *err, Convert convert)
{
    LineReader reader(in);
    LineWriter writer(out);
    std::string_view line;
    bool tooLong = false;
    bool badLines = false;
    // Every line read is counted, bad ones included, so the numbers in the messages match the
    // input line numbers, starting at 1.
    unsigned long long lineNo = 0;
    while (reader.next(line, tooLong)) {
        ++lineNo;
        double a = 0, b = 0;
        // A line flagged as too long is rejected before any parsing.
        if (tooLong || !parseTwoNumbers(line, a, b)) {
            badLines = true;
            reportBadLine(err, lineNo, line, tooLong);
            continue;
        }
        convert(a, b, writer);
    }
    return finish(writer, reader, badLines, err);
}

// The widest "%.9f" of a double.
constexpr size_t kMaxNumber = 330;

} // namespace

int runToGeo(int argc, char **argv, std::FILE *in, std::FILE *out, std::FILE *err)
{
    CommonArgs args;
    // A non-negative status means help was shown or the arguments were refused.
    if (int status = parseConvertArgs(argc, argv, true, args, out, err); status >= 0)
        return status;
    CVelmDoc doc;
    if (!loadMap(args.map, doc, err))
        return kExitBadInput;

    // Without --format, the raw nine-decimal path below is used; "dd" takes the formatted path
    // with DecimalDegrees.
    const bool formatted = !args.format.empty();
    const CoordinateFormat format = args.format == "dms"   ? CoordinateFormat::DegreesMinutesSeconds
                                    : args.format == "ddm" ? CoordinateFormat::DegreesDecimalMinutes
                                                           : CoordinateFormat::DecimalDegrees;
    // Fewer than two points give (0, 0) everywhere; otherwise the packed model.
    const bool enoughPoints = doc.points().size() >= 2;
    // The model is fetched once for the whole stream and dereferenced only when the map has at
    // least two points.
    const auto model = doc.calibrationModel();
    return streamPairs(in, out, err, [&](double x, double y, LineWriter &writer) {
        const GeoPoint g = enoughPoints ? model->pictureToGeo({x, y}) : GeoPoint{0, 0};
        if (formatted) {
            writer.write(FormatLatitude(g.lat, format) + ' ' + FormatLongitude(g.lon, format) + '\n');
            return;
        }
        // Room for two numbers of at most kMaxNumber bytes each, plus the blank and the newline: 2
        // × 330 + 2 = 662 bytes. writeFixed returns the end of what it wrote, and commit takes the
        // final pointer as the end of the line.
        char *p = writer.reserve(2 * kMaxNumber + 2);
        p = writeFixed(p, p + kMaxNumber, g.lat, 9);
        *p++ = ' ';
        p = writeFixed(p, p + kMaxNumber, g.lon, 9);
        *p++ = '\n';
        writer.commit(p);
    });
}

int runToPicture(int argc, char **argv, std::FILE *in, std::FILE *out, std::FILE *err)
{
    CommonArgs args;
    if (int status = parseConvertArgs(argc, argv, false, args, out, err); status >= 0)
        return status;
    CVelmDoc doc;
    if (!loadMap(args.map, doc, err))
        return kExitBadInput;
    return streamPairs(in, out, err, [&](double lat, double lon, LineWriter &writer) {
        bool inside = false;
        // Only GeoToPictureInside sets inside; in clamped mode the flag stays false and is never
        // written.
        const PicturePoint p = args.clamped ? doc.GeoToPictureClamped({lat, lon})
                                            : doc.GeoToPictureInside({lat, lon}, &inside);
        // Room for two numbers, two blanks, the inside digit and the newline: 2 × 330 + 4 = 664
        // bytes. The clamped form writes two bytes fewer within the same reservation.
        char *o = writer.reserve(2 * kMaxNumber + 4);
        o = writeFixed(o, o + kMaxNumber, p.x, 6);
        *o++ = ' ';
        o = writeFixed(o, o + kMaxNumber, p.y, 6);
        if (!args.clamped) {
            *o++ = ' ';
            *o++ = inside ? '1' : '0';
        }
        *o++ = '\n';
        writer.commit(o);
    });
}

} // namespace velm::cli
