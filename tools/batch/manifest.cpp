/*
 * Reads manifest text, as JSON or CSV, into entries that carry their place in the manifest and
 * their fields as key and text pairs. DetectManifestFormat picks the format, and ParseManifest
 * passes the text to ParseJson or to ParseCsv, which builds on the records of SplitCsv. Both bring
 * values down to plain text, so the later entry checks work the same for either format. The first
 * fault ends the parse with a ToolError naming the entry, the line or the manifest. Whether a key
 * is known or a value makes sense is not decided here.
 */
#include "batch/manifest.h"

#include "common/error.h"
#include "media/atomic_output.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <set>

namespace raycurtain {

namespace {

using Json = nlohmann::json;

std::string LineText(const std::string& name, int64_t line) { return name + " line " + std::to_string(line); }

int64_t LineOfOffset(std::string_view text, size_t offset) {
    offset = std::min(offset, text.size());
    return 1 + std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(offset), '\n');
}

// One field value as text for the entry checks; throws a reason.
std::string ValueText(const Json& value, const std::string& key) {
    switch (value.type()) {
    case Json::value_t::string: return value.get<std::string>();
    case Json::value_t::boolean: return value.get<bool>() ? "true" : "false";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float: return value.dump();
    case Json::value_t::array: {
        std::string text;
        for (const Json& item : value) {
            // The items are joined with commas, so [0.5, 1] becomes "0.5,1".
            if (!item.is_number()) throw ToolError(key, "an array holds numbers only (a point or a colour)");
            text += (text.empty() ? "" : ",") + item.dump();
        }
        if (text.empty()) throw ToolError(key, "an empty array is no value");
        return text;
    }
    case Json::value_t::object: {
        // Keyframes: {"0": 10, "47": 90}, values of any form above.
        std::string text;
        // Each pair becomes value@frame, so the example above gives "10@0;90@47", and an array
        // value gives "1,2@0". Pairs follow the library's key order, which sorts by text and not
        // by number: frame "10" comes before "5".
        for (const auto& [frame, v] : value.items()) {
            if (v.is_object()) throw ToolError(key, "a keyframe value cannot be an object");
            text += (text.empty() ? "" : ";") + ValueText(v, key) + "@" + frame;
        }
        if (text.empty()) throw ToolError(key, "an empty object holds no keyframes");
        return text;
    }
    // A null as a keyframe value ends here; a null field never does, as ParseJson skips it.
    default: throw ToolError(key, "not a value");
    }
}

std::vector<ManifestEntry> ParseJson(std::string_view text, const std::string& name) {
    // A key given twice in one object would silently keep the last value:
    // found while parsing, as the library keeps no duplicates to look at.
    std::vector<std::set<std::string>> keys;
    const size_t first = text.find_first_not_of(" \t\r\n");
    // The parser reports the root at depth 0, so an entry opens at depth 1 in a bare array and at
    // depth 2 in {"transitions": [...]}. Keyframe objects lie deeper and are not counted as
    // entries.
    const int entryDepth = first != std::string_view::npos && text[first] == '{' ? 2 : 1;  // inside "transitions"
    size_t entryNumber = 0;
    std::string duplicate;
    const auto watch = [&](int depth, Json::parse_event_t event, Json& parsed) {
        switch (event) {
        case Json::parse_event_t::object_start:
            // keys is a stack with one set for each open object, so the same key in two entries,
            // or in an entry and its keyframes, is no duplicate.
            keys.emplace_back();
            if (depth == entryDepth) ++entryNumber;
            break;
        case Json::parse_event_t::object_end:
            if (!keys.empty()) keys.pop_back();
            break;
        case Json::parse_event_t::key:
            if (!keys.empty() && !keys.back().insert(parsed.get<std::string>()).second && duplicate.empty()) {
                // Only the first duplicate is noted, as place and key with a line break between
                // them, and it is thrown after the parse. A syntax error anywhere in the text is
                // therefore reported first.
                duplicate = name + " entry " + std::to_string(entryNumber) + "\n" + parsed.get<std::string>();
            }
            break;
        default: break;
        }
        // Returning false would drop the element from the parsed result.
        return true;
    };
    Json root;
    try {
        root = Json::parse(text.begin(), text.end(), watch);
    } catch (const Json::parse_error& e) {
        // parse_error derives from Json::exception, so this handler must come before the general
        // one. The library counts bytes from 1, with 0 for no position, hence the step back by one
        // to get an offset.
        const std::string what = e.what();
        const size_t colon = what.rfind(": ");
        throw ToolError(LineText(name, LineOfOffset(text, e.byte == 0 ? 0 : e.byte - 1)),
                        "not valid JSON (" + (colon == std::string::npos ? what : what.substr(colon + 2)) + ")");
    } catch (const Json::exception& e) {
        // A number beyond what a double holds, and the like: no position.
        const std::string what = e.what();
        // Cuts the library's bracketed error id from the front of the message.
        const size_t bracket = what.find("] ");
        throw ToolError(name, "not valid JSON (" + (bracket == std::string::npos ? what : what.substr(bracket + 2)) + ")");
    }
    if (!duplicate.empty()) {
        const size_t cut = duplicate.find('\n');
        throw ToolError(duplicate.substr(0, cut), duplicate.substr(cut + 1) + ": given twice");
    }
    const Json* list = &root;
    if (root.is_object()) {
        const auto it = root.find("transitions");
        // "transitions" must be the only key, so other settings beside it are refused rather than
        // ignored.
        if (it == root.end() || root.size() != 1) {
            throw ToolError(name, "a JSON manifest is an array of entries or an object {\"transitions\": [...]}");
        }
        list = &*it;
    }
    if (!list->is_array()) throw ToolError(name, "the transitions must be a JSON array of objects");
    std::vector<ManifestEntry> entries;
    size_t number = 0;
    for (const Json& item : *list) {
        ManifestEntry entry;
        entry.where = name + " entry " + std::to_string(++number);
        if (!item.is_object()) throw ToolError(entry.where, "an entry must be a JSON object");
        for (const auto& [key, value] : item.items()) {
            // A null field counts as not given, like an empty CSV cell.
            if (value.is_null()) continue;
            try {
                entry.fields.emplace_back(key, ValueText(value, key));
            } catch (const ToolError& e) {
                throw ToolError(entry.where, e.thing() + ": " + e.reason());
            }
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

// RFC 4180: fields separated by commas, records by CRLF or LF; a quoted
// field may hold commas, line breaks and doubled quotes.
struct CsvRecord {
    // The line the record starts on, which can lie well above its end when a quoted field holds
    // line breaks.
    int64_t line = 0;
    std::vector<std::string> cells;
};

// Goes through the text once with three flags: quoted while inside quotes, wasQuoted once the
// current cell has had its quotes, after which only a comma or line end may follow, and any when
// the record holds something.
std::vector<CsvRecord> SplitCsv(std::string_view text, const std::string& name) {
    // A UTF-8 byte order mark would otherwise become part of the first column's name.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    std::vector<CsvRecord> records;
    CsvRecord record;
    std::string cell;
    int64_t line = 1;
    record.line = 1;
    bool quoted = false, wasQuoted = false, any = false;
    auto endCell = [&] {
        record.cells.push_back(std::move(cell));
        // A moved-from string has no specified content, so it is cleared before the next cell.
        cell.clear();
        wasQuoted = false;
    };
    auto endRecord = [&](int64_t nextLine) {
        endCell();
        // A line with nothing on it is no record.
        if (any) records.push_back(std::move(record));
        record = CsvRecord{};
        record.line = nextLine;
        any = false;
    };
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            if (c == '"') {
                // A doubled quote stands for one and the field goes on; a single one closes it.
                // The field "a ""b""" therefore reads as a "b".
                if (i + 1 < text.size() && text[i + 1] == '"') {
                    cell += '"';
                    ++i;
                } else {
                    quoted = false;
                }
            } else {
                // Line breaks inside quotes are counted too, or the line numbers of all later
                // records would be too low.
                if (c == '\n') ++line;
                cell += c;
            }
            continue;
        }
        if (c == '"') {
            // A quote may only open a cell, so even a space between the comma and the quote is
            // refused.
            if (!cell.empty() || wasQuoted) {
                throw ToolError(LineText(name, line), "a quote inside an unquoted CSV field (quote the whole field)");
            }
            quoted = wasQuoted = any = true;
        } else if (c == ',') {
            // A comma alone makes a record: the line "," holds two empty cells and is kept, while
            // a line of spaces is dropped.
            any = true;
            endCell();
        } else if (c == '\n' || c == '\r') {
            // CRLF is taken as one break, and a lone CR outside quotes ends a record as well.
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            ++line;
            endRecord(line);
        } else {
            if (wasQuoted) throw ToolError(LineText(name, line), "text after a closing quote in a CSV field");
            if (c == '\0') throw ToolError(LineText(name, line), "a NUL byte in the manifest");
            if (!std::isspace(static_cast<unsigned char>(c))) any = true;
            cell += c;
        }
    }
    // An open quote swallows the rest of the text, so the line where its record began is named,
    // not the last one.
    if (quoted) throw ToolError(LineText(name, record.line), "a quoted CSV field is never closed");
    // Closes a last line that has no line break. After a final line break the record is empty and
    // is not added.
    endRecord(line);
    return records;
}

std::string Trimmed(const std::string& text) {
    const auto notSpace = [](unsigned char c) { return std::isspace(c) == 0; };
    const auto begin = std::find_if(text.begin(), text.end(), notSpace);
    const auto end = std::find_if(text.rbegin(), text.rend(), notSpace).base();
    // With nothing but spaces the search from the front stops at the end and the one from the back
    // at the start; the test keeps that reversed range from the string constructor.
    return begin < end ? std::string(begin, end) : std::string();
}

std::vector<ManifestEntry> ParseCsv(std::string_view text, const std::string& name) {
    const std::vector<CsvRecord> records = SplitCsv(text, name);
    if (records.empty()) throw ToolError(name, "the CSV manifest is empty (it needs a header row)");
    std::vector<std::string> header;
    std::set<std::string> seen;
    for (const std::string& cell : records.front().cells) {
        // Names are trimmed but not changed in case, so "Fps" and "fps" are two different columns.
        const std::string key = Trimmed(cell);
        const std::string where = LineText(name, records.front().line);
        if (key.empty()) throw ToolError(where, "a column of the header row has no name");
        if (!seen.insert(key).second) throw ToolError(where, "column '" + key + "' appears twice");
        header.push_back(key);
    }
    std::vector<ManifestEntry> entries;
    for (size_t r = 1; r < records.size(); ++r) {
        const CsvRecord& record = records[r];
        ManifestEntry entry;
        entry.where = LineText(name, record.line);
        // Cells belong to columns by position alone, so a row of 2 cells under 3 columns is
        // refused rather than filled up.
        if (record.cells.size() != header.size()) {
            throw ToolError(entry.where, std::to_string(record.cells.size()) + " fields, the header row has " +
                                             std::to_string(header.size()));
        }
        for (size_t c = 0; c < header.size(); ++c) {
            const std::string value = Trimmed(record.cells[c]);
            // An empty cell adds no field, so rows can leave out what they do not need. Spaces
            // around the value go even if it was quoted.
            if (!value.empty()) entry.fields.emplace_back(header[c], value);
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

}  // namespace

// The extension decides before the content does; otherwise the first character that is no space
// does. Blank text counts as CSV, whose parser then reports the missing header row.
ManifestFormat DetectManifestFormat(const std::string& path, std::string_view text) {
    const std::string ext = Extension(path);
    if (ext == "json") return ManifestFormat::Json;
    if (ext == "csv") return ManifestFormat::Csv;
    for (const char c : text) {
        if (std::isspace(static_cast<unsigned char>(c))) continue;
        return c == '[' || c == '{' ? ManifestFormat::Json : ManifestFormat::Csv;
    }
    return ManifestFormat::Csv;
}

std::vector<ManifestEntry> ParseManifest(std::string_view text, ManifestFormat format, const std::string& name) {
    return format == ManifestFormat::Json ? ParseJson(text, name) : ParseCsv(text, name);
}

}  // namespace raycurtain
