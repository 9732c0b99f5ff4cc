/*
 * Emulates a USB device for tests on top of a umockdev ioctl handler. URBs from the host wait in
 * the pendingIn_, pendingOut_ and pendingControl_ queues. Test calls such as Send, FailIn,
 * StallIn, TakeOut and Vanish turn them into Completion entries in done_, then signal changed_.
 * One mutex guards all of this state, because the umockdev thread and the test thread both reach
 * it. Observers return copies under that lock, and WaitUntil lets a test block until a predicate
 * over this state holds.
 */
#include "emulated_device.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <utility>

namespace kalvi::testing {

// driver_ is initialised from setup_.kernelDriver after setup_ has been moved in, so it relies on
// setup_ being declared before driver_. OnIoctl is connected with connect_after, so it runs after
// the default handle-ioctl class handler.
EmulatedDevice::EmulatedDevice(DeviceSetup setup)
    : setup_(std::move(setup)), handler_(umockdev_ioctl_base_new()), driver_(setup_.kernelDriver) {
    g_signal_connect_after(handler_, "handle-ioctl", G_CALLBACK(&EmulatedDevice::OnIoctl), this);
    g_signal_connect(handler_, "client-connected", G_CALLBACK(&EmulatedDevice::OnClientConnected), this);
}

// Disconnecting first stops new callbacks from reaching a half-destroyed object. Client references
// and every URB's ioctl data still held in the queues or in done_ are then released under the
// lock, before the handler itself.
EmulatedDevice::~EmulatedDevice() {
    g_signal_handlers_disconnect_by_data(handler_, this);
    {
        // umockdev's thread may still be finishing an ioctl of this device.
        std::lock_guard lock(mutex_);
        for (UMockdevIoctlClient* client : clients_) g_object_unref(client);
        clients_.clear();
        for (auto* queue : {&pendingIn_, &pendingOut_, &pendingControl_}) {
            for (Urb& urb : *queue) umockdev_ioctl_data_unref(urb.data);
            queue->clear();
        }
        for (Completion& c : done_) umockdev_ioctl_data_unref(c.urb.data);
        done_.clear();
    }
    g_object_unref(handler_);
    if (node_ >= 0) close(node_);
}

// Returns the first endpoint whose address has the IN bit 0x80 set and whose transfer type is bulk
// (0x02), for example 0x81. It returns 0 when there is none.
std::uint8_t EmulatedDevice::BulkIn() const {
    for (const Endpoint& ep : setup_.endpoints)
        if ((ep.address & 0x80) != 0 && ep.attributes == 0x02) return ep.address;
    return 0;
}

// Falls back to 64 bytes when no endpoint matches the bulk IN address.
std::size_t EmulatedDevice::InPacketSize() const {
    for (const Endpoint& ep : setup_.endpoints)
        if (ep.address == BulkIn()) return ep.maxPacket;
    return 64;
}

std::size_t EmulatedDevice::OutPacketSize() const {
    for (const Endpoint& ep : setup_.endpoints)
        if ((ep.address & 0x80) == 0 && ep.attributes == 0x02) return ep.maxPacket;
    return 64;
}

// --- What the host did ---------------------------------------------------

std::vector<ControlRequest> EmulatedDevice::ControlRequests() {
    // Each observer returns a copy taken under the lock, so the caller can read it while the
    // umockdev thread keeps appending.
    auto lock = Lock();
    return controls_;
}

Bytes EmulatedDevice::Received() {
    auto lock = Lock();
    return received_;
}

std::vector<std::size_t> EmulatedDevice::OutPackets() {
    auto lock = Lock();
    return outPackets_;
}

std::vector<std::uint8_t> EmulatedDevice::InEndpointsPending() {
    auto lock = Lock();
    std::vector<std::uint8_t> endpoints;
    // One entry per waiting IN URB in queue order, so duplicates show several URBs on the same
    // endpoint.
    for (const Urb& urb : pendingIn_) endpoints.push_back(urb.endpoint);
    return endpoints;
}

std::vector<std::uint8_t> EmulatedDevice::ClearedHalts() {
    auto lock = Lock();
    return clearedHalts_;
}

std::string EmulatedDevice::Driver() {
    auto lock = Lock();
    return driver_;
}

std::vector<std::string> EmulatedDevice::DriverLog() {
    auto lock = Lock();
    return driverLog_;
}

bool EmulatedDevice::Claimed() {
    auto lock = Lock();
    return claimant_ != nullptr;
}

std::size_t EmulatedDevice::LostInPackets() {
    auto lock = Lock();
    return lostInPackets_;
}

// Caller holds the lock. True once every queued IN item has been consumed and no completion waits
// in done_.
bool EmulatedDevice::AllDeliveredLocked() const { return inItems_.empty() && done_.empty(); }

// The predicate runs with the lock held. Waits are capped at 2 ms so SweepLocked runs often: with
// a 5 ms limit the waits are 2, 2 and 1 ms, after which it returns false.
bool EmulatedDevice::WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds limit) {
    auto lock = Lock();
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= end) return false;
        // A closed file is only seen by looking (see Lock).
        changed_.wait_for(lock, std::min<std::chrono::steady_clock::duration>(end - now, std::chrono::milliseconds(2)));
        SweepLocked();
    }
    return true;
}

// --- What the device does ------------------------------------------------

void EmulatedDevice::Send(const Bytes& bytes, bool zeroLengthPacket) {
    auto lock = Lock();
    const std::size_t packet = InPacketSize();
    // Splits the data at the IN max packet size. For example, 150 bytes with 64-byte packets
    // become 64, 64 and 22, and the short 22-byte packet ends a URB.
    for (std::size_t at = 0; at < bytes.size(); at += packet) {
        const std::size_t n = std::min(packet, bytes.size() - at);
        inItems_.push_back(InItem{InItem::Packet, Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                                        bytes.begin() + static_cast<std::ptrdiff_t>(at + n))});
    }
    // An empty Send still queues one zero-length packet. Because 0 is shorter than a full packet,
    // it ends the URB it lands in.
    if (zeroLengthPacket || bytes.empty()) inItems_.push_back(InItem{InItem::Packet, {}});
    FeedLocked();
}

void EmulatedDevice::FailIn(int error) {
    auto lock = Lock();
    // Errors are queued in order, so one takes effect only after every packet sent before it.
    inItems_.push_back(InItem{InItem::Error, {}, error});
    FeedLocked();
}

void EmulatedDevice::StallIn() {
    auto lock = Lock();
    inItems_.push_back(InItem{InItem::Stall, {}});
    FeedLocked();
}

void EmulatedDevice::BreakIn(int error) {
    auto lock = Lock();
    // Unlike FailIn this bypasses the queue and fails every waiting bulk IN URB at once. Passing 0
    // restores delivery.
    inBroken_ = error;
    FeedLocked();
}

void EmulatedDevice::TakeOut(std::size_t packets) {
    auto lock = Lock();
    // Replaces rather than adds to the remaining room. UNLIMITED is never decremented.
    outRoom_ = packets;
    DrainOutLocked();
}

void EmulatedDevice::StallControl(bool stall) {
    auto lock = Lock();
    stallControl_ = stall;
}

void EmulatedDevice::IgnoreControl(bool ignore) {
    auto lock = Lock();
    ignoreControl_ = ignore;
}

void EmulatedDevice::SlowUnlink(bool slow) {
    auto lock = Lock();
    slowUnlink_ = slow;
}

void EmulatedDevice::ClaimElsewhere(bool held) {
    auto lock = Lock();
    claimedElsewhere_ = held;
}

void EmulatedDevice::SetControlAnswer(const Bytes& answer) {
    auto lock = Lock();
    controlAnswer_ = answer;
}

void EmulatedDevice::Vanish() {
    auto lock = Lock();
    gone_ = true;
    // What the host controller does to the URBs of a device that left.
    for (auto* queue : {&pendingIn_, &pendingOut_, &pendingControl_}) {
        while (!queue->empty()) {
            Urb urb = std::move(queue->front());
            queue->pop_front();
            // The actual length is 0 for control, the bytes collected so far for IN, and the bytes
            // already taken for OUT.
            const int actual = urb.control ? 0 : (urb.endpoint & 0x80 ? static_cast<int>(urb.bytes.size()) : urb.sent);
            Finish(std::move(urb), -ESHUTDOWN, actual);
        }
    }
    changed_.notify_all();
}

// Lock held.
void EmulatedDevice::Finish(Urb urb, int status, int actualLength) {
    // Completions are appended, so they are reported in the order they finished.
    done_.push_back(Completion{std::move(urb), status, actualLength});
    ShowReapableLocked();
    changed_.notify_all();
}

// Lock held. Hands the IN stream to the waiting URBs of the bulk IN
// endpoint, packet by packet.
void EmulatedDevice::FeedLocked() {
    // Only URBs on the bulk IN endpoint are fed. IN URBs on other endpoints stay pending.
    const std::uint8_t endpoint = BulkIn();
    auto waiting = [&] {
        return std::find_if(pendingIn_.begin(), pendingIn_.end(), [&](const Urb& u) { return u.endpoint == endpoint; });
    };
    for (;;) {
        auto it = waiting();
        if (it == pendingIn_.end()) break;
        // Checked before taking an item, so queued items survive the halt or break.
        if (inHalted_ || inBroken_ != 0) {
            // Every IN token is answered with a stall until the halt is
            // cleared, or goes wrong on a broken link.
            Urb urb = std::move(*it);
            pendingIn_.erase(it);
            const int actual = static_cast<int>(urb.bytes.size());
            Finish(std::move(urb), inHalted_ ? -EPIPE : -inBroken_, actual);
            continue;
        }
        if (inItems_.empty()) break;
        InItem item = std::move(inItems_.front());
        inItems_.pop_front();
        // A stall item consumes no URB. The next pass fails the waiting URB with -EPIPE.
        if (item.kind == InItem::Stall) {
            inHalted_ = true;
            continue;
        }
        if (item.kind == InItem::Error) {
            // Emulates data toggles. If both toggles are 1, an error sets hostToggle_ to 0, so the
            // next fitting packet looks like a repeat, is acknowledged but dropped, and counted in
            // lostInPackets_. The packet after that matches again.
            hostToggle_ = 0;  // the controller reset the endpoint after its retries
        } else if (item.data.size() <= static_cast<std::size_t>(it->length) - it->bytes.size()) {
            const bool repeat = deviceToggle_ != hostToggle_;
            deviceToggle_ ^= 1;  // acknowledged either way
            if (repeat) {
                ++lostInPackets_;
                continue;
            }
            hostToggle_ ^= 1;
        }
        const std::size_t room = static_cast<std::size_t>(it->length) - it->bytes.size();
        // A URB ends on an error, babble, a short packet or exact fill. For a 128-byte URB with
        // 64-byte packets, the first 64 leaves it open and the second completes it with 128.
        const bool ends = item.kind == InItem::Error || item.data.size() > room || item.data.size() < InPacketSize() ||
                          item.data.size() == room;
        int status = 0;
        if (item.kind == InItem::Error) {
            status = -item.error;
        } else if (item.data.size() > room) {
            // The oversized data is dropped, and the actual length counts only earlier packets.
            status = -EOVERFLOW;  // babble: the packet does not fit
        } else {
            it->bytes.insert(it->bytes.end(), item.data.begin(), item.data.end());
        }
        if (ends) {
            Urb urb = std::move(*it);
            pendingIn_.erase(it);
            const int actual = static_cast<int>(urb.bytes.size());
            Finish(std::move(urb), status, actual);
        }
    }
    changed_.notify_all();
}

// Lock held. The OUT endpoint takes packets while the device has room.
void EmulatedDevice::DrainOutLocked() {
    // Each step moves one packet whose size comes from urb.packets, starting at offset sent. With
    // TakeOut(1) and packets {64, 64}, one packet is taken and the URB stays pending with sent 64.
    while (!pendingOut_.empty() && outRoom_ > 0) {
        Urb& urb = pendingOut_.front();
        const std::size_t packet = urb.packets.front();
        urb.packets.erase(urb.packets.begin());
        const auto first = urb.bytes.begin() + urb.sent;
        received_.insert(received_.end(), first, first + static_cast<std::ptrdiff_t>(packet));
        outPackets_.push_back(packet);
        urb.sent += static_cast<int>(packet);
        if (outRoom_ != UNLIMITED) --outRoom_;
        // An OUT URB completes with status 0 only after all of its packets were taken.
        if (urb.packets.empty()) {
            Urb done = std::move(urb);
            pendingOut_.pop_front();
            const int actual = done.sent;
            Finish(std::move(done), 0, actual);
        }
    }
    changed_.notify_all();
}

}  // namespace kalvi::testing
