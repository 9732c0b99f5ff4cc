// One USB device below libusb: it answers the kernel's usbfs ioctls (claim,
// driver detach, URB submit, reap and discard, clear halt) as the kernel and
// a real device on a full-speed bus do together, packet by packet.
//
// Bulk IN: what the device sends goes out in packets of the endpoint's
// wMaxPacketSize, the last one short; a zero-length packet follows only when
// asked for. An IN URB takes packets until it is full or a short packet
// arrives, so a URB of several packets stays pending over a reply that
// ends on a packet boundary. Transaction errors and stalls are items in the
// same stream: an error ends the URB that meets it; a stall halts the
// endpoint, failing every IN URB with -EPIPE until the host clears the halt.
//
// The bulk IN data toggle is followed on both sides, as an xHCI host
// controller keeps it: each packet carries the device's toggle, and the
// host takes it only when that is the toggle it expects; a packet with the
// other one is taken for a repeat of the last, acknowledged and thrown away
// (LostInPackets counts them). A transaction error spends the controller's
// retries, and it resets the endpoint: the host's toggle goes back to DATA0
// while the device, whose packet was never acknowledged, keeps its own.
// Clearing the halt sets both back to DATA0.
//
// Bulk OUT: the device takes packets while it has room (TakeOut), and NAKs
// the rest, so a URB can end cancelled with part of its data gone out.
//
// Every URB belongs to the open file that submitted it: only that file
// reaps it, and closing the file kills whatever it still has in flight and
// releases its claim, as the kernel does. Releasing the interface kills the
// file's URBs on the interface's endpoints, which it then reaps as ended;
// its control requests stay.
#pragma once

#include <umockdev.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

namespace kalvi::testing {

using Bytes = std::vector<std::uint8_t>;

struct Endpoint {
    std::uint8_t address;     // bit 7 set: IN
    std::uint8_t attributes;  // 2 bulk, 3 interrupt
    std::uint16_t maxPacket;
};

struct DeviceSetup {
    std::string sysname;  // "usb1" for a root hub, else "B-P.P"
    int devnum = 0;
    std::uint16_t vendor = 0;
    std::uint16_t product = 0;
    std::uint8_t interfaceClass = 0xFF;
    std::vector<Endpoint> endpoints;  // of interface 0
    std::string kernelDriver;         // bound to interface 0 at plug-in; empty: none
    bool answersIoctls = true;        // false: a node nobody serves
    bool configured = true;           // false: no configuration active yet
    bool listsConfiguration = true;   // false: the device descriptor lists none
};

// A control request as it reached the device.
struct ControlRequest {
    std::uint8_t requestType;
    std::uint8_t request;
    std::uint16_t value;
    std::uint16_t index;
    std::uint16_t length;
    bool operator==(const ControlRequest&) const = default;
};

class EmulatedDevice {
public:
    static constexpr std::size_t UNLIMITED = std::numeric_limits<std::size_t>::max();

    explicit EmulatedDevice(DeviceSetup setup);
    ~EmulatedDevice();
    EmulatedDevice(const EmulatedDevice&) = delete;
    EmulatedDevice& operator=(const EmulatedDevice&) = delete;

    const DeviceSetup& Setup() const { return setup_; }
    UMockdevIoctlBase* Handler() const { return handler_; }
    // Makes the device node at path (in the test bed's directory) tell
    // poll() when a URB is ready to reap, as the kernel's node does.
    void ServeNode(const std::string& path);
    // The node has gone: it stays writable for the files still open on it,
    // as the kernel's node of a disconnected device polls ready.
    void ReleaseNode();

    // What the host did.
    std::vector<ControlRequest> ControlRequests();
    Bytes Received();                            // every byte taken on the bulk OUT endpoint
    std::vector<std::size_t> OutPackets();       // size of every OUT packet taken, 0 for zero-length
    std::vector<std::uint8_t> InEndpointsPending();  // endpoint of every IN URB waiting at the device
    std::vector<std::uint8_t> ClearedHalts();    // endpoints the host cleared a halt on
    std::string Driver();                        // bound to interface 0 now
    std::vector<std::string> DriverLog();        // "detach cp210x", "claim", "release", "attach cp210x"
    bool Claimed();
    std::size_t LostInPackets();                 // acknowledged but thrown away by the host (data toggle)

    // What the device does.
    void Send(const Bytes& bytes, bool zeroLengthPacket = false);
    void FailIn(int error);          // the IN transaction that meets it ends with -error (EPROTO, EILSEQ, ETIME)
    void StallIn();                  // the bulk IN endpoint halts when the stream reaches it
    void BreakIn(int error);         // every IN transaction ends with -error from now on; 0 mends it
    void TakeOut(std::size_t packets);  // takes this many more OUT packets, then NAKs
    void HoldWrites(bool hold) { TakeOut(hold ? 0 : UNLIMITED); }
    void StallControl(bool stall);   // every control request is refused
    void IgnoreControl(bool ignore); // control requests go unanswered until the host gives up
    // A host controller slow to unlink: a discarded URB is acknowledged but
    // stays on the bus, free to complete, until its interface is released
    // (bulk) or its file is closed.
    void SlowUnlink(bool slow);
    void ClaimElsewhere(bool held);  // another program has claimed interface 0
    void SetControlAnswer(const Bytes& answer);  // for device-to-host requests
    void Vanish();                   // flying URBs end with -ESHUTDOWN, ioctls fail with ENODEV

    // Waits until pred holds, at most limit. pred runs under the device's
    // lock and may use the *Locked accessors. The device changes through
    // the host's ioctls, which arrive on umockdev's thread.
    bool WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds limit = std::chrono::seconds(10));
    std::size_t ReceivedLocked() const { return received_.size(); }  // bytes taken on the bulk OUT endpoint
    std::size_t PendingOutLocked() const { return pendingOut_.size(); }  // OUT URBs not done yet
    int ConnectsLocked() const { return connects_; }  // files ever opened on the node
    bool ClaimedLocked() const { return claimant_ != nullptr; }
    // Everything sent has gone to the host and been reaped.
    bool AllDeliveredLocked() const;

private:
    struct InItem {
        enum Kind { Packet, Error, Stall } kind;
        Bytes data;
        int error = 0;
    };
    struct Urb {
        UMockdevIoctlClient* client;
        UMockdevIoctlData* data;  // referenced
        unsigned long clientAddress;
        std::uint8_t endpoint;
        bool control;
        int length;
        Bytes bytes;                       // IN: what arrived; OUT: what is to go
        std::vector<std::size_t> packets;  // OUT: the packets still to go
        int sent = 0;                      // OUT: bytes gone
    };
    struct Completion {
        Urb urb;
        int status;
        int actualLength;
    };

    static gboolean OnIoctl(UMockdevIoctlBase* handler, UMockdevIoctlClient* client, gpointer self);
    static void OnClientConnected(UMockdevIoctlBase* handler, UMockdevIoctlClient* client, gpointer self);
    bool HandleIoctl(UMockdevIoctlClient* client);
    static bool Unreadable(UMockdevIoctlClient* client);
    void Submit(UMockdevIoctlClient* client, UMockdevIoctlData* arg);
    void Reap(UMockdevIoctlClient* client, UMockdevIoctlData* arg);
    void Discard(UMockdevIoctlClient* client, UMockdevIoctlData* arg);
    void ClearHalt(UMockdevIoctlClient* client, UMockdevIoctlData* arg);
    bool Claim(UMockdevIoctlClient* client);
    void ForgetClientLocked(UMockdevIoctlClient* client);
    void EndInterfaceUrbsLocked(UMockdevIoctlClient* client);
    std::unique_lock<std::mutex> Lock();
    void SweepLocked();
    void Finish(Urb urb, int status, int actualLength);
    void ShowReapableLocked();
    void FeedLocked();
    void DrainOutLocked();
    std::uint8_t BulkIn() const;
    std::size_t InPacketSize() const;
    std::size_t OutPacketSize() const;

    DeviceSetup setup_;
    UMockdevIoctlBase* handler_;
    // The node is a FIFO kept full, so not writable, while nothing is to be
    // reaped: libusb waits for POLLOUT on it. umockdev leaves a plain file,
    // always writable, which would keep libusb's event loop spinning.
    int node_ = -1;
    bool nodeWritable_ = true;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<ControlRequest> controls_;
    Bytes received_;
    std::vector<std::size_t> outPackets_;
    std::vector<std::uint8_t> clearedHalts_;
    std::vector<std::string> driverLog_;
    std::vector<UMockdevIoctlClient*> clients_;  // open files, referenced
    int connects_ = 0;
    std::string driver_;
    UMockdevIoctlClient* claimant_ = nullptr;
    bool claimedElsewhere_ = false;
    bool gone_ = false;
    bool stallControl_ = false;
    bool ignoreControl_ = false;
    bool slowUnlink_ = false;
    bool inHalted_ = false;
    int deviceToggle_ = 0;  // bulk IN data toggle, the device's and the host's
    int hostToggle_ = 0;
    std::size_t lostInPackets_ = 0;
    int inBroken_ = 0;
    std::size_t outRoom_ = UNLIMITED;
    Bytes controlAnswer_;
    std::deque<InItem> inItems_;
    std::deque<Urb> pendingIn_;
    std::deque<Urb> pendingOut_;
    std::deque<Urb> pendingControl_;
    std::deque<Completion> done_;
};

}  // namespace kalvi::testing
