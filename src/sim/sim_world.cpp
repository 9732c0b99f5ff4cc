/*
 * Parses and checks the simulation options' values and builds the simulated setup from them.
 * SimWorld's constructor calls Attach for each box in turn. Attach copies the device code and
 * version into the box, links the box to its ESC, turns the faults naming that box into settings
 * of the box, the ESC or the device description, and plugs the box into the one library. Faults
 * are spelled "name:N@box" throughout, and SplitFaultBox and FaultArgument take them apart the
 * same way for validation, for the box check and in Attach. Dump writes each box's flash and what
 * its ESC received.
 */
#include "sim/sim_world.h"

#include "app/catalogue.h"
#include "app/regular_file.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace kalvi::sim {

namespace {

// Base 0 lets strtol read "0x86" as hex and "134" as decimal; a leading 0 means octal. Empty text
// is refused first: strtol would read no digits, leave end on the terminator and return 0, which
// the checks below would pass.
bool ParseNumber(const std::string& text, long max, long* value) {
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    long v = std::strtol(text.c_str(), &end, 0);
    if (errno != 0 || *end != '\0' || v < 0 || v > max) return false;
    *value = v;
    return true;
}

// "name:N": true and N when the fault has that name and a number up to max.
bool FaultArgument(const std::string& fault, const std::string& name, long max, long* value) {
    // rfind at 0 is a prefix test. "box-crc:40" yields "40" for the name "box-crc", while
    // "box-crcx:40" and a bare "box-crc" fail.
    if (fault.rfind(name + ":", 0) != 0) return false;
    return ParseNumber(fault.substr(name.size() + 1), max, value);
}

// "box-crc:40@2" into "box-crc:40" and 2; without '@', the first box.
bool SplitFaultBox(const std::string& fault, std::string* bare, long* box) {
    // The last '@' splits, so "a@b@2" is "a@b" for box 2. Without '@', substr(0, npos) is the
    // whole text. "@0" parses but fails the >= 1 test.
    const std::size_t at = fault.rfind('@');
    *bare = fault.substr(0, at);
    *box = 1;
    return at == std::string::npos || (ParseNumber(fault.substr(at + 1), MAX_SIM_BOXES, box) && *box >= 1);
}

bool WriteFile(const std::string& path, const BYTE* data, std::size_t size, std::string* error) {
    std::FILE* f = CreateFileForWriting(path);
    if (!f) {
        *error = Format(Tr("cannot write %s: %s"), {path, std::strerror(errno)});
        return false;
    }
    // A size of 0 skips fwrite. fclose still runs, and its failure fails the write too, because
    // buffered bytes may only be written then.
    bool ok = size == 0 || std::fwrite(data, 1, size, f) == size;
    ok = std::fclose(f) == 0 && ok;
    if (!ok) *error = Format(Tr("cannot write %s"), {path});
    return ok;
}

}  // namespace

bool ParseDeviceCode(const std::string& text, BYTE* code) {
    long v = 0;
    if (!ParseNumber(text, 0xFF, &v)) return false;
    *code = static_cast<BYTE>(v);
    return true;
}

bool ParseBoxVersion(const std::string& text, BYTE* major, BYTE* minor) {
    // The first dot splits, so "1.2.3" fails: "2.3" is no number. "1." fails on the empty minor
    // part.
    std::size_t dot = text.find('.');
    if (dot == std::string::npos) return false;
    long a = 0, b = 0;
    if (!ParseNumber(text.substr(0, dot), 255, &a) || !ParseNumber(text.substr(dot + 1), 255, &b)) return false;
    *major = static_cast<BYTE>(a);
    *minor = static_cast<BYTE>(b);
    return true;
}

bool ParseSimLatency(const std::string& text, std::uint32_t* ms) {
    // Decimal only: "010" is ten milliseconds, not eight.
    if (text.empty() || text.size() > 4) return false;
    // At most four digits keep v far from overflow before the range check; "9999" is then refused
    // as over the maximum.
    std::uint32_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<std::uint32_t>(c - '0');
    }
    if (v > MAX_SIM_LATENCY_MS) return false;
    *ms = v;
    return true;
}

bool ParseSimBoxes(const std::string& text, int* boxes) {
    long v = 0;
    // Decimal only, as a count is written.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
    // Zero boxes is refused.
    if (!ParseNumber(text, MAX_SIM_BOXES, &v) || v < 1) return false;
    *boxes = static_cast<int>(v);
    return true;
}

bool CheckSimFaultBoxes(const SimOptions& options, std::string* error) {
    for (const std::string& fault : options.faults) {
        std::string bare;
        long box = 1;
        // The first fault that does not split, or that names a box above options.boxes, stops the
        // check.
        if (SplitFaultBox(fault, &bare, &box) && box <= options.boxes) continue;
        *error = Format(Tr("--sim-fault: '%s' names box %s, but --sim-boxes attaches %s"),
                        {fault, std::to_string(box), std::to_string(options.boxes)});
        return false;
    }
    return true;
}

std::string FolderNameOfId(const std::string& id) {
    std::string name = id;
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '_' && c != '-') c = '_';
    // "." and ".." name no folder of their own.
    if (name.find_first_not_of('.') == std::string::npos) name = std::string(name.size(), '_');
    return name;
}

bool ValidateSimFault(const std::string& whole, std::string* error) {
    long v = 0;
    std::string fault;
    // v first holds the box number and is then reused for the fault's own number.
    if (!SplitFaultBox(whole, &fault, &v)) {
        *error = Format(Tr("simulation fault '%s' names no box 1-16 after '@'"), {whole});
        return false;
    }
    // These two take no number, so "box-silent:3" falls through and is refused.
    if (fault == "box-silent" || fault == "esc-silent") return true;
    // Only pages an update can write, up to the highest signature page of
    // any chip: any other would never fire.
    constexpr long LAST_WRITABLE_PAGE = 124;
    if ((FaultArgument(fault, "box-crc", LAST_WRITABLE_PAGE, &v) ||
         FaultArgument(fault, "box-unplug", LAST_WRITABLE_PAGE, &v)) &&
        v >= APP_FIRST_PAGE)
        return true;
    // N counts records from 1. The top of 0x7FFFFFFF also fits the int that Attach stores N in.
    if ((FaultArgument(fault, "esc-no-ack", 0x7FFFFFFF, &v) || FaultArgument(fault, "esc-write-fail", 0x7FFFFFFF, &v)) &&
        v >= 1)
        return true;
    if (FaultArgument(fault, "box-locked", 100, &v) && v >= 1) return true;
    *error = Format(Tr("unknown simulation fault '%s' (box-silent, box-crc:PAGE, box-unplug:PAGE with PAGE 10-124, "
                       "box-locked:N with N 1-100, esc-silent, esc-no-ack:N, esc-write-fail:N with N from 1)"),
                    {whole});
    return false;
}

// Box 1 is attached first, so its device comes first in the library's enumeration order.
SimWorld::SimWorld(const SimOptions& options, SimClock& c) : clock(c), library(c) {
    Attach(options, 1, esc, box, &boxDevice);
    for (int n = 2; n <= options.boxes; ++n) {
        // Each OtherBox lives on the heap, so the box and ESC addresses held by the device and the
        // box stay put as the vector grows.
        auto& other = *m_others.emplace_back(std::make_unique<OtherBox>());
        Attach(options, n, other.esc, other.box, &other.device);
    }
}

void SimWorld::Attach(const SimOptions& options, int n, SimEsc& theEsc, SimProgramBox& theBox, int* device) {
    theBox.deviceCode = options.deviceCode;
    theBox.versionMajor = options.boxVersionMajor;
    theBox.versionMinor = options.boxVersionMinor;
    theBox.esc = &theEsc;
    // Each box sets the same latency on the one library.
    library.SetReplyLatency(options.latencyMs);
    if (options.escInBootloader) theEsc.StartInBootloader();
    SimDeviceDesc desc;
    desc.peer = &theBox;
    for (const std::string& named : options.faults) {
        std::string fault;
        long boxNumber = 1, v = 0;
        // Faults that do not split, and those for another box, are skipped here.
        if (!SplitFaultBox(named, &fault, &boxNumber) || boxNumber != n) continue;
        // Silent from the update on: it still tells the poll who it is, so
        // the update gets as far as the flash.
        if (fault == "box-silent") theBox.silentOnUpdate = true;
        // Likewise the ESC: it identifies itself to the poll and falls
        // silent when the update asks it into its bootloader.
        else if (fault == "esc-silent") theEsc.silentOnUpdate = true;
        else if (FaultArgument(fault, "box-crc", 255, &v)) theBox.crcFaultPage = static_cast<int>(v);
        else if (FaultArgument(fault, "box-unplug", 255, &v)) theBox.unplugAfterPage = static_cast<int>(v);
        else if (FaultArgument(fault, "esc-no-ack", 0x7FFFFFFF, &v)) theEsc.noAckRecord = static_cast<int>(v);
        else if (FaultArgument(fault, "esc-write-fail", 0x7FFFFFFF, &v)) theEsc.writeFailRecord = static_cast<int>(v);
        else if (FaultArgument(fault, "box-locked", 100, &v)) desc.lockedOpens = static_cast<int>(v);
    }
    *device = library.Plug(desc);
    // The box pulls its own device through this. The captured pointer is a member of the world or
    // of an OtherBox, and *device already holds the id from Plug.
    theBox.unplug = [this, device] { library.Unplug(*device); };
}

bool SimWorld::Dump(const std::string& dir, std::string* error) const {
    // With one box the files go straight into dir, with no folder of their own.
    if (m_others.empty()) return DumpBox(box, esc, dir, error);
    for (int n = 1; n <= BoxCount(); ++n) {
        const SimProgramBox& b = n == 1 ? box : m_others[static_cast<std::size_t>(n - 2)]->box;
        const SimEsc& e = n == 1 ? esc : m_others[static_cast<std::size_t>(n - 2)]->esc;
        const std::string folder = dir + "/" + FolderNameOfId(library.PathOf(Device(n)));
        std::error_code made;
        // An existing folder is no error for create_directory. The u8string makes the path's bytes
        // be taken as UTF-8.
        std::filesystem::create_directory(std::filesystem::path(std::u8string(folder.begin(), folder.end())), made);
        if (made) {
            *error = Format(Tr("cannot make %s: %s"), {folder, made.message()});
            return false;
        }
        if (!DumpBox(b, e, folder, error)) return false;
    }
    return true;
}

bool SimWorld::DumpBox(const SimProgramBox& box, const SimEsc& esc, const std::string& dir, std::string* error) {
    if (!WriteFile(dir + "/box-flash.bin", box.flash.data(), box.flash.size(), error)) return false;
    std::vector<BYTE> received;
    // The ESC's records are joined in the order received, with no separators.
    for (const auto& record : esc.Received()) received.insert(received.end(), record.begin(), record.end());
    return WriteFile(dir + "/esc-received.bin", received.data(), received.size(), error);
}

}  // namespace kalvi::sim
