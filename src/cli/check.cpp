/*
 * Implements the offline checks. A file is judged by the same decision functions the two roads
 * use: DecideEscFile for the ESC road, and PrepareImage, the HEX readers and IdentifyImageData for
 * the box road. The result is printed as text lines or as one JSON object. CheckHexFile and
 * CheckUpdateFile each follow a single road. CheckFile reads the bytes once, lets JudgeRoads take
 * both verdicts, picks a road from the content and reports through the same ReportHexImage or
 * ReportUpdateFile, adding the roads object. The box road is judged against device code 0, so an
 * image that some chip of the table takes comes out as wrong device, which is counted as passing.
 */
#include "cli/check.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/catalogue.h"
#include "box_update/chip_table.h"
#include "box_update/flash_image.h"
#include "cli/console_text.h"
#include "cli/json_output.h"
#include "app/whole_file.h"
#include "esc_update/update_judgement.h"

namespace kalvi::cli {

namespace {

using Json = nlohmann::ordered_json;

// Pages as ranges: "10-20, 124".
std::string PageRanges(const PageFlags& used) {
    std::string text;
    for (int page = 0; page < PAGE_FLAG_COUNT; ++page) {
        if (!used[static_cast<std::size_t>(page)]) continue;
        // Extends last over the run of consecutive flagged pages. Flags on 10, 11, 12 and 124 give
        // "10-12, 124", and setting page = last lets the loop's increment step past the run.
        int last = page;
        while (last + 1 < PAGE_FLAG_COUNT && used[static_cast<std::size_t>(last + 1)]) ++last;
        // Sixteen bytes hold the separator and two page numbers below 126, with room to spare.
        char range[16];
        if (last != page) std::snprintf(range, sizeof range, "%s%d-%d", text.empty() ? "" : ", ", page, last);
        else std::snprintf(range, sizeof range, "%s%d", text.empty() ? "" : ", ", page);
        text += range;
        page = last;
    }
    // An image without data reads as the translated "none" rather than as an empty string.
    return text.empty() ? std::string(Tr("none")) : text;
}

std::string Hex2(unsigned value) {
    char text[8];
    // Masks to the low byte so the text is always four characters: 0x186 prints as 0x86.
    std::snprintf(text, sizeof text, "0x%02X", value & 0xFFu);
    return text;
}

// Every JSON answer starts with ok false. Only the success paths set it true, so every early
// return reports a failure.
Json Report(const char* kind, const std::string& path) {
    Json report;
    report["ok"] = false;
    report["kind"] = kind;
    report["file"] = path;
    return report;
}

// ---- HEX images -----------------------------------------------------------

// The reader's sentence starts with "line N: "; JSON carries the line in a
// field of its own.
std::string WithoutLinePrefix(const HexReadResult& result) {
    std::string text = result.Describe();
    const std::string prefix = "line " + std::to_string(result.line) + ": ";
    // Strips the prefix only when it carries the result's own line number and that line is not 0,
    // so a message with no line keeps its whole text.
    if (result.line != 0 && text.compare(0, prefix.size(), prefix) == 0) text.erase(0, prefix.size());
    return text;
}

const char* IdentificationName(ImageIdentification outcome) {
    switch (outcome) {
        // Checked without a box, against device code 0: "wrong device" is
        // the image that fits the chip its own device code names.
        case ImageOk:
        case ImageWrongDevice: return "ok";
        case ImageNotSupported: return "not_supported";
        case ImageNotRecognized: return "not_recognized";
        case ImageChipMismatch: return "chip_mismatch";
    }
    // Reached only for a value outside the enum.
    return "unknown";
}

}  // namespace

namespace {

// roads (may be null): what each road does with the file, added to the
// JSON answer.
int ReportHexImage(const std::string& path, const FlashImage& image, const PageFlags& used,
                   const HexReadResult& result, std::FILE* out, std::FILE* err, bool json, const Json* roads) {
    Json report = Report("hex", path);
    if (roads) report["roads"] = *roads;
    // A read fault ends the report before any page or identity field is added. Text mode sends the
    // reader's full sentence to err, line prefix included.
    if (!result.ok) {
        if (!json) {
            TellFormat(err, Tone::Error, "%s: %s", path.c_str(), result.Describe().c_str());
            return 1;
        }
        if (result.line != 0) report["line"] = result.line;
        if (result.column != 0) report["column"] = result.column;
        report["reason"] = WithoutLinePrefix(result);
        WriteJson(out, report);
        return 1;
    }

    // Built in ascending order, so front and back are the first and last pages with data. Both are
    // null in JSON for an image without data.
    std::vector<int> pages;
    for (int page = 0; page < PAGE_FLAG_COUNT; ++page)
        if (used[static_cast<std::size_t>(page)]) pages.push_back(page);
    report["pages"] = pages;
    report["first_page"] = pages.empty() ? Json() : Json(pages.front());
    report["last_page"] = pages.empty() ? Json() : Json(pages.back());
    if (!json) std::fprintf(out, "%s\n", Format(Tr("pages with data: %s"), {PageRanges(used)}).c_str());

    ImageIdentity identity;
    // Against device code 0 a recognised image can only be "wrong device":
    // that is the image some chip of the table would take.
    ImageIdentification outcome = IdentifyImageData(image, used, 0, &identity);
    // Adds the identification name and reason, and returns exit status 1. In text mode only the
    // reason goes to err, after the facts already printed on out.
    auto fail = [&](const std::string& reason) {
        if (json) {
            report["identification"] = IdentificationName(outcome);
            report["reason"] = reason;
            WriteJson(out, report);
        } else {
            TellFormat(err, Tone::Error, "%s: %s", path.c_str(), reason.c_str());
        }
        return 1;
    };
    // Ends before any device-code field is set, because IdentifyImageData fills them only when the
    // last page is a signature page.
    if (outcome == ImageNotSupported) {
        return fail(Format(Tr("%s (last page with data: %s; a chip's signature page is 29, 62 or 124)"),
                           {IdentificationMessage(outcome), std::to_string(identity.lastPage)}));
    }
    const ChipRow* chip = ChipTable(identity.family);
    // A version of 0xFF.0xFF is the erased fill left by PrepareImage, so it counts as no version.
    // Any other pair prints as decimal major.minor: bytes 1 and 1 give "1.1".
    const bool versioned = !(identity.verMajor == 0xFF && identity.verMinor == 0xFF);
    const std::string version = std::to_string(identity.verMajor) + "." + std::to_string(identity.verMinor);
    report["device_code"] = identity.family;
    // A code outside the table gives null for chip and flash_kb, and "(unknown)" in text mode.
    report["chip"] = chip ? Json(chip->chip) : Json();
    report["flash_kb"] = chip ? Json(chip->flashKb) : Json();
    report["firmware_version"] = versioned ? Json(version) : Json();
    if (!json) {
        const std::string code = Hex2(identity.family);
        if (chip)
            std::fprintf(out, "%s\n",
                         Format(Tr("device code: %s (%s, %s KB)"), {code, chip->chip, std::to_string(chip->flashKb)})
                             .c_str());
        else
            std::fprintf(out, "%s\n", Format(Tr("device code: %s (unknown)"), {code}).c_str());
        std::fprintf(out, "%s\n", Format(Tr("firmware version: %s"), {versioned ? version : std::string(Tr("none"))}).c_str());
    }
    // A mismatched image's last page is no signature page of its chip.
    if (outcome != ImageChipMismatch) {
        report["signature_page"] = identity.lastPage;
        if (!json)
            std::fprintf(out, "%s\n", Format(Tr("signature page: %s"), {std::to_string(identity.lastPage)}).c_str());
    }
    // Fails only after the device code has been printed, so the user sees which code was not
    // recognised.
    if (outcome == ImageNotRecognized) return fail(IdentificationMessage(outcome));
    if (outcome == ImageChipMismatch) {
        // chip is non-null here: IdentifyImageData yields ImageChipMismatch only after it has
        // found the code's row.
        return fail(Format(Tr("%s (last page with data is %s, but device code %s (%s, %s KB) ends at page %s)"),
                           {IdentificationMessage(outcome), std::to_string(identity.lastPage), Hex2(identity.family),
                            chip->chip, std::to_string(chip->flashKb), std::to_string(chip->signaturePage)}));
    }
    // Text mode prints nothing more on success, since the facts above already went to out.
    if (json) {
        report["ok"] = true;
        report["identification"] = IdentificationName(outcome);
        // Every page with data is written whole.
        report["transfer_bytes"] = pages.size() * FLASH_PAGE_SIZE;
        WriteJson(out, report);
    }
    return 0;
}

}  // namespace

int CheckHexFile(const std::string& path, std::FILE* out, std::FILE* err, bool json) {
    // The 64 KiB image is kept on the heap, not on the stack.
    auto image = std::make_unique<FlashImage>();
    PageFlags used{};
    PrepareImage(*image, used);
    // Read as the box road reads it.
    std::optional<std::string> bytes;
    // bytes is needed only as ReadHexImageOnce's out-parameter; the copy goes away when this call
    // returns.
    const HexReadResult result = ReadHexImageOnce(path, *image, used, &bytes);
    return ReportHexImage(path, *image, used, result, out, err, json, nullptr);
}

// ---- Update files ---------------------------------------------------------

namespace {

void PrintFault(const std::string& path, const UpdateFileFault& fault, bool updateRefuses, std::FILE* out,
                std::FILE* err, bool json, const Json* roads) {
    // JSON mode puts everything on out and nothing on err, as the header's contract requires.
    if (json) {
        Json report = Report("update", path);
        if (roads) report["roads"] = *roads;
        if (fault.line != 0) report["line"] = fault.line;
        if (fault.column != 0) report["column"] = fault.column;
        report["reason"] = fault.reason;
        // line_text and update_refuses appear only for faults in a line's content. Every call
        // shown here passes updateRefuses as true.
        if (fault.lineContent) {
            report["line_text"] = fault.shown;
            report["update_refuses"] = updateRefuses;
        }
        WriteJson(out, report);
        return;
    }
    const std::string line = std::to_string(fault.line);
    // In text mode one fault can print two lines: first the line's length and start, then the
    // reason.
    if (fault.lineContent) {
        const std::string invalid =
            Format(Tr("line %s is invalid (%s characters)"), {line, std::to_string(fault.length)});
        Tell(err, Tone::Error, path + ": " + invalid + (fault.shown.empty() ? "" : ": " + fault.shown));
    }
    if (fault.line != 0) Tell(err, Tone::Error, path + ": " + Format(Tr("line %s: %s"), {line, fault.reason}));
    else Tell(err, Tone::Error, path + ": " + fault.reason);
}

// Builds a fault that carries only a reason, for problems with the whole file rather than with one
// line.
UpdateFileFault WholeFileFault(std::string reason) {
    UpdateFileFault fault;
    fault.reason = std::move(reason);
    return fault;
}

}  // namespace

namespace {

std::string BoxImageRefusal(const ImageIdentity& identity) {
    return Format(Tr("this is %s, not an ESC update file; the update refuses it (write it with box-update)"),
                  {DescribeBoxImage(identity)});
}

int ReportUpdateFile(const std::string& path, const EscFileDecision& decision, std::FILE* out, std::FILE* err,
                     bool json, const Json* roads) {
    auto fail = [&](const UpdateFileFault& fault) {
        PrintFault(path, fault, true, out, err, json, roads);
        return 1;
    };
    // A program box image is refused before the judgement is looked at, matching the order the
    // header gives for the ESC update.
    if (decision.boxImage) return fail(WholeFileFault(BoxImageRefusal(*decision.boxImage)));
    const UpdateFileJudgement& j = decision.judgement;
    // The first refusal, a failing line or the missing end record, is passed on with
    // update_refuses true.
    if (j.Refusal()) return fail(*j.Refusal());

    if (!json) {
        std::fprintf(out, "%s",
                     Format(Tr("lines: %s\ntransfer size: %s bytes\nrecords: %s (%s with data)\n"),
                            {std::to_string(j.count.lines), std::to_string(j.count.total),
                             std::to_string(j.count.records), std::to_string(j.dataRecords)})
                         .c_str());
        // firstAddress and lastAddress are dereferenced together, so the judgement must set both
        // whenever there is data.
        if (j.firstAddress) {
            char range[48];
            // Prints at least four hex digits and widens above 0xFFFF, for example 0x0000-0x1FFF.
            std::snprintf(range, sizeof range, "0x%04llX-0x%04llX", static_cast<unsigned long long>(*j.firstAddress),
                          static_cast<unsigned long long>(*j.lastAddress));
            std::fprintf(out, "%s\n", Format(Tr("address range: %s"), {range}).c_str());
        } else {
            std::fprintf(out, "%s\n", Tr("address range: none (no data)"));
        }
        return 0;
    }
    Json report = Report("update", path);
    if (roads) report["roads"] = *roads;
    report["ok"] = true;
    report["lines"] = j.count.lines;
    report["records"] = j.count.records;
    report["data_records"] = j.dataRecords;
    report["transfer_bytes"] = j.count.total;
    report["address_range"] = j.firstAddress ? Json{{"first", *j.firstAddress}, {"last", *j.lastAddress}} : Json();
    WriteJson(out, report);
    return 0;
}

// What each road would do with the file, from the decisions the roads
// themselves take: the ESC road's whole, the box road's as far as it goes
// without a box (some chip of the table takes the image).
struct Roads {
    std::string escRefuses;  // empty: the ESC road sends it
    std::string boxRefuses;  // empty: the box road writes it to a box of its chip
    // Holds the esc_update and box_update objects that go under "roads" in the JSON answer.
    Json json;
};

Roads JudgeRoads(std::string_view bytes, const EscFileDecision& esc, FlashImage& image, PageFlags& used,
                 HexReadResult* boxRead) {
    Roads roads;
    // The ESC verdict is taken from the decision that was already made, not computed again. A
    // refusal that has a line is prefixed with that line's number.
    if (esc.boxImage) roads.escRefuses = BoxImageRefusal(*esc.boxImage);
    else if (const auto& fault = esc.judgement.Refusal())
        roads.escRefuses = fault->line != 0 ? Format(Tr("line %s: %s"), {std::to_string(fault->line), fault->reason})
                                            : fault->reason;
    // Reset before parsing, so the box verdict does not depend on what the caller's buffers held.
    // The filled image and boxRead stay with the caller for ReportHexImage.
    PrepareImage(image, used);
    *boxRead = ParseHexImage(bytes, image, used);
    if (!boxRead->ok) {
        roads.boxRefuses = boxRead->Describe();
    } else {
        ImageIdentity identity;
        const ImageIdentification outcome = IdentifyImageData(image, used, 0, &identity);
        // Against device code 0 the image some chip takes is "wrong device".
        if (outcome != ImageWrongDevice && outcome != ImageOk) roads.boxRefuses = IdentificationMessage(outcome);
    }
    // A road that takes the file becomes {verb: true, reason: null}; one that refuses it becomes
    // {verb: false, reason: text}.
    auto road = [](const char* verb, const std::string& refuses) {
        Json r;
        r[verb] = refuses.empty();
        r["reason"] = refuses.empty() ? Json() : Json(refuses);
        return r;
    };
    roads.json["esc_update"] = road("sends", roads.escRefuses);
    roads.json["box_update"] = road("writes", roads.boxRefuses);
    return roads;
}

}  // namespace

int CheckUpdateFile(const std::string& path, std::FILE* out, std::FILE* err, bool json) {
    std::string bytes, why;
    // An unreadable file is reported as a whole-file fault, with update_refuses true.
    if (!ReadWholeFile(path, &bytes, &why)) {
        PrintFault(path, WholeFileFault(Format(Tr("cannot open the file: %s"), {why})), true, out, err, json, nullptr);
        return 1;
    }
    return ReportUpdateFile(path, DecideEscFile(bytes), out, err, json, nullptr);
}

int CheckFile(const std::string& path, bool updateFileName, std::FILE* out, std::FILE* err, bool json) {
    std::string bytes, why;
    // When the file cannot be read, the name alone picks the single-road check, which then reports
    // the read failure in its own form.
    if (!ReadWholeFile(path, &bytes, &why))
        return updateFileName ? CheckUpdateFile(path, out, err, json) : CheckHexFile(path, out, err, json);
    const EscFileDecision esc = DecideEscFile(bytes);
    auto image = std::make_unique<FlashImage>();
    PageFlags used{};
    HexReadResult boxRead;
    const Roads roads = JudgeRoads(bytes, esc, *image, used, &boxRead);
    // The file's content says which road it is for; its name only breaks
    // the tie of a file that no road takes.
    const bool forBox = esc.boxImage || roads.boxRefuses.empty() || (!roads.escRefuses.empty() && !updateFileName);
    const int rc = forBox ? ReportHexImage(path, *image, used, boxRead, out, err, json, &roads.json)
                          : ReportUpdateFile(path, esc, out, err, json, &roads.json);
    // Text mode adds both verdicts after the report, even when the report failed. The exit status
    // stays the report's.
    if (!json) {
        std::string text = roads.escRefuses.empty()
                               ? Format(Tr("esc-update: sends it (%s records, %s bytes)"),
                                        {std::to_string(esc.judgement.count.records),
                                         std::to_string(esc.judgement.count.total)})
                               : Format(Tr("esc-update: refuses it: %s"), {roads.escRefuses});
        text += '\n';
        text += roads.boxRefuses.empty() ? std::string(Tr("box-update: writes it to a program box of its chip"))
                                         : Format(Tr("box-update: refuses it: %s"), {roads.boxRefuses});
        std::fprintf(out, "%s\n", text.c_str());
    }
    return rc;
}

}  // namespace kalvi::cli
