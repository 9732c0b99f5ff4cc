#include "sim/sim_world.h"

#include "app/catalogue.h"
#include "app/regular_file.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kalvi::sim {

namespace {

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
    if (fault.rfind(name + ":", 0) != 0) return false;
    return ParseNumber(fault.substr(name.size() + 1), max, value);
}

bool WriteFile(const std::string& path, const BYTE* data, std::size_t size, std::string* error) {
    std::FILE* f = CreateFileForWriting(path);
    if (!f) {
        *error = Format(Tr("cannot write %s: %s"), {path, std::strerror(errno)});
        return false;
    }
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
    std::uint32_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<std::uint32_t>(c - '0');
    }
    if (v > MAX_SIM_LATENCY_MS) return false;
    *ms = v;
    return true;
}

bool ValidateSimFault(const std::string& fault, std::string* error) {
    long v = 0;
    if (fault == "box-silent" || fault == "esc-silent") return true;
    // Only pages an update can write, up to the highest signature page of
    // any chip: any other would never fire.
    constexpr long LAST_WRITABLE_PAGE = 124;
    if ((FaultArgument(fault, "box-crc", LAST_WRITABLE_PAGE, &v) ||
         FaultArgument(fault, "box-unplug", LAST_WRITABLE_PAGE, &v)) &&
        v >= APP_FIRST_PAGE)
        return true;
    if ((FaultArgument(fault, "esc-no-ack", 0x7FFFFFFF, &v) || FaultArgument(fault, "esc-write-fail", 0x7FFFFFFF, &v)) &&
        v >= 1)
        return true;
    if (FaultArgument(fault, "box-locked", 100, &v) && v >= 1) return true;
    *error = Format(Tr("unknown simulation fault '%s' (box-silent, box-crc:PAGE, box-unplug:PAGE with PAGE 10-124, "
                       "box-locked:N with N 1-100, esc-silent, esc-no-ack:N, esc-write-fail:N with N from 1)"),
                    {fault});
    return false;
}

SimWorld::SimWorld(const SimOptions& options, SimClock& c) : clock(c), library(c) {
    box.deviceCode = options.deviceCode;
    box.versionMajor = options.boxVersionMajor;
    box.versionMinor = options.boxVersionMinor;
    box.esc = &esc;
    library.SetReplyLatency(options.latencyMs);
    if (options.escInBootloader) esc.StartInBootloader();
    for (const std::string& fault : options.faults) {
        long v = 0;
        // Silent from the update on: it still tells the poll who it is, so
        // the update gets as far as the flash.
        if (fault == "box-silent") box.silentOnUpdate = true;
        // Likewise the ESC: it identifies itself to the poll and falls
        // silent when the update asks it into its bootloader.
        else if (fault == "esc-silent") esc.silentOnUpdate = true;
        else if (FaultArgument(fault, "box-crc", 255, &v)) box.crcFaultPage = static_cast<int>(v);
        else if (FaultArgument(fault, "box-unplug", 255, &v)) box.unplugAfterPage = static_cast<int>(v);
        else if (FaultArgument(fault, "esc-no-ack", 0x7FFFFFFF, &v)) esc.noAckRecord = static_cast<int>(v);
        else if (FaultArgument(fault, "esc-write-fail", 0x7FFFFFFF, &v)) esc.writeFailRecord = static_cast<int>(v);
    }
    SimDeviceDesc desc;
    desc.peer = &box;
    for (const std::string& fault : options.faults) {
        long v = 0;
        if (FaultArgument(fault, "box-locked", 100, &v)) desc.lockedOpens = static_cast<int>(v);
    }
    boxDevice = library.Plug(desc);
    box.unplug = [this] { library.Unplug(boxDevice); };
}

bool SimWorld::Dump(const std::string& dir, std::string* error) const {
    if (!WriteFile(dir + "/box-flash.bin", box.flash.data(), box.flash.size(), error)) return false;
    std::vector<BYTE> received;
    for (const auto& record : esc.Received()) received.insert(received.end(), record.begin(), record.end());
    return WriteFile(dir + "/esc-received.bin", received.data(), received.size(), error);
}

}  // namespace kalvi::sim
