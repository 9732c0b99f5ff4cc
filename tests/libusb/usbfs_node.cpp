// The kernel's side of an EmulatedDevice: its device node, the files the
// host opens on it, and the usbfs ioctls they carry.
#include "emulated_device.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <linux/usbdevice_fs.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <utility>

namespace kalvi::testing {
namespace {

// Outcome of one ioctl: its return value and errno.
struct Answer {
    // What the host's ioctl call returns: 0 on success (1 for a wrapped USBDEVFS_CONNECT) and -1
    // on failure.
    long result = 0;
    // The errno the host sees when result is -1.
    int error = 0;
};

constexpr Answer OK{0, 0};
// Fail(EBUSY) makes the host's ioctl return -1 with errno EBUSY.
Answer Fail(int error) { return Answer{-1, error}; }

}  // namespace

// The caller's memory could not be read: its process has gone (killed in
// the middle of the ioctl) or it passed a bad pointer.
bool EmulatedDevice::Unreadable(UMockdevIoctlClient* client) {
    // Finishes the ioctl here; returning true tells the caller the request has been answered.
    umockdev_ioctl_client_complete(client, -1, EFAULT);
    return true;
}

// The node is a FIFO: a page of it free means a URB is ready to reap.
void EmulatedDevice::ServeNode(const std::string& path) {
    // The old node's permission bits are kept for the FIFO that replaces it.
    struct stat was {};
    stat(path.c_str(), &was);
    unlink(path.c_str());
    mkfifo(path.c_str(), was.st_mode & 07777);
    auto lock = Lock();
    // Opened for both reading and writing, so the open does not wait for a peer and one descriptor
    // can both fill and drain the FIFO. Non-blocking, so the fill loop stops once the FIFO is
    // full.
    node_ = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    // Sets the FIFO's starting fill to match whether any completion is waiting.
    ShowReapableLocked();
}

void EmulatedDevice::ReleaseNode() {
    auto lock = Lock();
    // Nothing to do for a node that was never served or is already released; setting node_ to -1
    // below makes later calls no-ops.
    if (node_ < 0) return;
    char page[4096];
    while (read(node_, page, sizeof page) > 0) {
    }
    close(node_);
    node_ = -1;
}

// Lock held.
void EmulatedDevice::ShowReapableLocked() {
    // A host polling the node sees it writable exactly while some completion, of any client, waits
    // to be reaped.
    const bool writable = !done_.empty();
    // Acts only on a change, tracked in nodeWritable_, so repeated calls leave the FIFO as it is.
    if (node_ < 0 || writable == nodeWritable_) return;
    char page[4096] = {};
    if (writable) {
        // Reading one page out of the full FIFO frees room, so the node polls writable.
        [[maybe_unused]] ssize_t n = read(node_, page, sizeof page);
    } else {
        // Writing until the non-blocking write fails fills the FIFO, so the node no longer polls
        // writable.
        while (write(node_, page, sizeof page) > 0) {
        }
    }
    nodeWritable_ = writable;
}

std::unique_lock<std::mutex> EmulatedDevice::Lock() {
    // Every holder of the lock through Lock() first drops the clients whose files were closed, so
    // no answer counts a closed file's claim or URBs.
    std::unique_lock lock(mutex_);
    SweepLocked();
    return lock;
}

// Lock held. umockdev closes its end of a file the host closed without
// telling anyone, so every look at the device first forgets those files.
void EmulatedDevice::SweepLocked() {
    // Walks backwards because ForgetClientLocked erases from clients_; the indices below an erased
    // entry stay valid.
    for (std::size_t i = clients_.size(); i-- > 0;)
        if (!umockdev_ioctl_client_get_connected(clients_[i])) ForgetClientLocked(clients_[i]);
}

void EmulatedDevice::OnClientConnected(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self) {
    auto* device = static_cast<EmulatedDevice*>(self);
    // The reference taken here is dropped in ForgetClientLocked.
    g_object_ref(client);
    // Takes mutex_ directly and so skips Lock()'s sweep. The notify wakes waits on the connect
    // count, such as AwaitListener's.
    std::lock_guard lock(device->mutex_);
    device->clients_.push_back(client);
    ++device->connects_;
    device->changed_.notify_all();
}

// The file was closed: the kernel kills what it had in flight and releases
// its claim; no driver is bound again by that. Lock held.
void EmulatedDevice::ForgetClientLocked(UMockdevIoctlClient* client) {
    auto open = std::find(clients_.begin(), clients_.end(), client);
    // A client already forgotten returns here, so a second sweep or forget does nothing.
    if (open == clients_.end()) return;
    clients_.erase(open);
    auto mine = [client](const Urb& urb) { return urb.client == client; };
    // Each URB's data reference is dropped before the URB is erased, for pending and completed
    // URBs alike.
    for (auto* queue : {&pendingIn_, &pendingOut_, &pendingControl_}) {
        for (Urb& urb : *queue)
            if (mine(urb)) umockdev_ioctl_data_unref(urb.data);
        queue->erase(std::remove_if(queue->begin(), queue->end(), mine), queue->end());
    }
    for (Completion& c : done_)
        if (mine(c.urb)) umockdev_ioctl_data_unref(c.urb.data);
    done_.erase(std::remove_if(done_.begin(), done_.end(), [&](const Completion& c) { return mine(c.urb); }), done_.end());
    // The completions removed may have been the last ones, so the FIFO's state is updated.
    ShowReapableLocked();
    // A claim held by this file ends with it, and the interface is left with no driver bound.
    if (claimant_ == client) {
        claimant_ = nullptr;
        driver_.clear();
    }
    g_object_unref(client);
    changed_.notify_all();
}

// Lock held. Releasing an interface kills the file's URBs on its
// endpoints, whether or not they were discarded; the kernel waits for the
// host controller to give them back, so they are ready to reap when the
// release returns. Control requests go to the device and stay.
void EmulatedDevice::EndInterfaceUrbsLocked(UMockdevIoctlClient* client) {
    for (auto* queue : {&pendingIn_, &pendingOut_}) {
        for (auto it = queue->begin(); it != queue->end();) {
            if (it->client != client) {
                ++it;
                continue;
            }
            Urb urb = std::move(*it);
            it = queue->erase(it);
            // An IN URB reports the bytes gathered so far, an OUT URB the bytes already sent; both
            // end with status -ENOENT.
            const int actual = urb.endpoint & 0x80 ? static_cast<int>(urb.bytes.size()) : urb.sent;
            Finish(std::move(urb), -ENOENT, actual);
        }
    }
}

gboolean EmulatedDevice::OnIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self) {
    // Static trampoline for umockdev's callback; self is the EmulatedDevice registered with it.
    return static_cast<EmulatedDevice*>(self)->HandleIoctl(client) ? TRUE : FALSE;
}

// Lock held. The interface goes to usbfs, that is to the program.
bool EmulatedDevice::Claim(UMockdevIoctlClient* client) {
    driver_ = "usbfs";
    claimant_ = client;
    driverLog_.push_back("claim");
    changed_.notify_all();
    // Always succeeds; the callers check the refusal conditions first.
    return true;
}

bool EmulatedDevice::HandleIoctl(UMockdevIoctlClient* client) {
    const unsigned long request = umockdev_ioctl_client_get_request(client);
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);

    // These finish the ioctl themselves; nothing here runs a umockdev call
    // under the lock, as one can end up in a callback that takes it.
    switch (request) {
        case USBDEVFS_SUBMITURB:
            Submit(client, arg);
            return true;
        case USBDEVFS_REAPURB:
        case USBDEVFS_REAPURBNDELAY:
            Reap(client, arg);
            return true;
        case USBDEVFS_DISCARDURB:
            Discard(client, arg);
            return true;
        case USBDEVFS_CLEAR_HALT:
            ClearHalt(client, arg);
            return true;
        default:
            break;
    }

    Answer answer = OK;
    UMockdevIoctlData* d = nullptr;
    // Only these three requests carry a structure to read or write, and its memory is resolved
    // from the host before the lock is taken.
    if (request == USBDEVFS_GET_CAPABILITIES) d = umockdev_ioctl_data_resolve(arg, 0, sizeof(guint32), nullptr);
    if (request == USBDEVFS_GETDRIVER) d = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_getdriver), nullptr);
    if (request == USBDEVFS_IOCTL) d = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_ioctl), nullptr);
    const bool needsData =
        request == USBDEVFS_GET_CAPABILITIES || request == USBDEVFS_GETDRIVER || request == USBDEVFS_IOCTL;
    // An unreadable argument finishes the ioctl with EFAULT without touching the device.
    if (needsData && d == nullptr) return Unreadable(client);
    {
        auto lock = Lock();
        // Once the device is gone, every request here fails with ENODEV.
        if (gone_) {
            answer = Fail(ENODEV);
        } else if (request == USBDEVFS_GET_CAPABILITIES) {
            *reinterpret_cast<guint32*>(d->data) = USBDEVFS_CAP_BULK_SCATTER_GATHER | USBDEVFS_CAP_BULK_CONTINUATION |
                                                   USBDEVFS_CAP_NO_PACKET_SIZE_LIM |
                                                   USBDEVFS_CAP_REAP_AFTER_DISCONNECT | USBDEVFS_CAP_ZERO_PACKET;
        } else if (request == USBDEVFS_GETDRIVER) {
            // With no driver bound, as after a release, the answer is ENODATA.
            if (driver_.empty()) {
                answer = Fail(ENODATA);
            } else {
                auto* getdriver = reinterpret_cast<usbdevfs_getdriver*>(d->data);
                std::snprintf(getdriver->driver, sizeof getdriver->driver, "%s", driver_.c_str());
            }
        } else if (request == USBDEVFS_DISCONNECT_CLAIM) {
            // Refused while another program holds the interface, or while another file of this
            // program does; the same file may claim again.
            if (claimedElsewhere_ || (claimant_ != nullptr && claimant_ != client)) {
                answer = Fail(EBUSY);
            } else {
                // A bound kernel driver is logged as detached first: for a program box still bound
                // to "cp210x", the log gains "detach cp210x" and then "claim".
                if (!driver_.empty() && driver_ != "usbfs") driverLog_.push_back("detach " + driver_);
                Claim(client);
            }
        } else if (request == USBDEVFS_CLAIMINTERFACE) {
            // Unlike USBDEVFS_DISCONNECT_CLAIM, a plain claim also refuses while a kernel driver
            // is bound.
            if (claimedElsewhere_ || (claimant_ != nullptr && claimant_ != client) ||
                (!driver_.empty() && driver_ != "usbfs"))
                answer = Fail(EBUSY);
            else
                Claim(client);
        } else if (request == USBDEVFS_RELEASEINTERFACE) {
            // Only the file holding the claim may release it.
            if (claimant_ != client) {
                answer = Fail(EINVAL);
            } else {
                driver_.clear();
                claimant_ = nullptr;
                driverLog_.push_back("release");
                // The file's bulk and interrupt URBs are ended with -ENOENT before the release
                // answers.
                EndInterfaceUrbsLocked(client);
            }
        } else if (request == USBDEVFS_IOCTL) {
            const int code = reinterpret_cast<usbdevfs_ioctl*>(d->data)->ioctl_code;
            if (code == static_cast<int>(USBDEVFS_CONNECT)) {
                // Rebinding restores the setup's kernel driver and answers 1.
                driver_ = setup_.kernelDriver;
                driverLog_.push_back("attach " + driver_);
                answer = Answer{1, 0};
            } else if (code == static_cast<int>(USBDEVFS_DISCONNECT)) {
                // Logs "detach" with whatever driver name is current, then leaves no driver bound.
                driverLog_.push_back("detach " + driver_);
                driver_.clear();
            } else {
                // Any other wrapped code, like any unknown request below, answers ENOTTY.
                answer = Fail(ENOTTY);
            }
        } else {
            answer = Fail(ENOTTY);
        }
        changed_.notify_all();
    }
    // The data is released and the ioctl completed only after the lock is dropped.
    if (d != nullptr) umockdev_ioctl_data_unref(d);
    umockdev_ioctl_client_complete(client, answer.result, answer.error);
    return true;
}

void EmulatedDevice::Submit(UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
    // Resolves the URB structure itself; if it cannot be read, the ioctl finishes with EFAULT.
    UMockdevIoctlData* urbData = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_urb), nullptr);
    if (urbData == nullptr) {
        Unreadable(client);
        return;
    }
    auto* urb = reinterpret_cast<usbdevfs_urb*>(urbData->data);
    // Resolving the buffer makes it part of the URB's data, so what the
    // reap writes into it reaches the caller.
    UMockdevIoctlData* buffer =
        urb->buffer_length > 0
            ? umockdev_ioctl_data_resolve(urbData, offsetof(usbdevfs_urb, buffer), static_cast<gsize>(urb->buffer_length), nullptr)
            : nullptr;
    // A buffer that cannot be read finishes with EFAULT and drops the URB data resolved above.
    if (urb->buffer_length > 0 && buffer == nullptr) {
        umockdev_ioctl_data_unref(urbData);
        Unreadable(client);
        return;
    }
    const std::uint8_t* bytes = buffer != nullptr ? buffer->data : nullptr;

    // clientAddress is the URB's address in the host; Discard matches URBs by it and Reap hands it
    // back.
    Urb entry{client, urbData, urbData->client_addr, urb->endpoint, urb->type == USBDEVFS_URB_TYPE_CONTROL,
              urb->buffer_length, {}, {}};
    const bool in = (urb->endpoint & 0x80) != 0;
    if (!entry.control && !in) {
        // OUT data is copied at submission and split into packets of OutPacketSize: with 64-byte
        // packets, 130 bytes give 64, 64 and 2.
        entry.bytes.assign(bytes, bytes + (bytes != nullptr ? urb->buffer_length : 0));
        const std::size_t packet = OutPacketSize();
        for (std::size_t at = 0; at < entry.bytes.size(); at += packet)
            entry.packets.push_back(std::min(packet, entry.bytes.size() - at));
        // An empty OUT URB becomes a single zero-length packet. With USBDEVFS_URB_ZERO_PACKET, 128
        // bytes give 64, 64 and 0.
        if (entry.bytes.empty() || ((urb->flags & USBDEVFS_URB_ZERO_PACKET) != 0 && entry.bytes.size() % packet == 0))
            entry.packets.push_back(0);
    }

    Answer answer = OK;
    {
        auto lock = Lock();
        if (gone_) {
            answer = Fail(ENODEV);
            // The URB is never queued, so its data reference is dropped here.
            umockdev_ioctl_data_unref(urbData);
        } else if (entry.control) {
            // The 8-byte setup packet at the start of a control buffer, with its 16-bit fields
            // read little-endian; every request is recorded in controls_.
            ControlRequest setup{bytes[0], bytes[1], static_cast<std::uint16_t>(bytes[2] | bytes[3] << 8),
                                 static_cast<std::uint16_t>(bytes[4] | bytes[5] << 8),
                                 static_cast<std::uint16_t>(bytes[6] | bytes[7] << 8)};
            controls_.push_back(setup);
            // A stalled control request ends at once with -EPIPE.
            if (stallControl_) {
                Finish(std::move(entry), -EPIPE, 0);
            } else if (ignoreControl_) {
                // An ignored request stays pending until it is discarded or its file closes.
                pendingControl_.push_back(std::move(entry));
            } else if (setup.requestType & 0x80) {
                const std::size_t n = std::min<std::size_t>(controlAnswer_.size(), setup.length);
                entry.bytes.assign(controlAnswer_.begin(), controlAnswer_.begin() + static_cast<std::ptrdiff_t>(n));
                Finish(std::move(entry), 0, static_cast<int>(n));
            } else {
                Finish(std::move(entry), 0, 0);
            }
        } else if (in) {
            // The IN URB is queued before FeedLocked runs, so FeedLocked sees it.
            pendingIn_.push_back(std::move(entry));
            FeedLocked();
        } else {
            // OUT URBs queue behind earlier ones before DrainOutLocked runs.
            pendingOut_.push_back(std::move(entry));
            DrainOutLocked();
        }
        changed_.notify_all();
    }
    // The buffer's own reference is dropped here; the URB data, of which it is part, stays until
    // the reap.
    if (buffer != nullptr) umockdev_ioctl_data_unref(buffer);
    umockdev_ioctl_client_complete(client, answer.result, answer.error);
}

void EmulatedDevice::Reap(UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
    Answer answer = OK;
    {
        auto lock = Lock();
        // Takes the oldest completion of this file, so each file reaps in completion order and
        // never sees another file's URBs.
        auto it = std::find_if(done_.begin(), done_.end(), [client](const Completion& c) { return c.urb.client == client; });
        if (it == done_.end()) {
            // Neither reap request blocks: the answer is EAGAIN when nothing is done yet, and
            // ENODEV once the device is gone with nothing left to reap.
            answer = Fail(gone_ ? ENODEV : EAGAIN);
        } else {
            Completion c = std::move(*it);
            done_.erase(it);
            ShowReapableLocked();
            auto* urb = reinterpret_cast<usbdevfs_urb*>(c.urb.data->data);
            urb->status = c.status;
            urb->actual_length = c.actualLength;
            // Control URBs always count as incoming, and their data lands after the 8-byte setup
            // packet that starts the buffer.
            const bool in = c.urb.control || (c.urb.endpoint & 0x80) != 0;
            if (in && !c.urb.bytes.empty())
                std::memcpy(static_cast<std::uint8_t*>(urb->buffer) + (c.urb.control ? 8 : 0), c.urb.bytes.data(),
                            c.urb.bytes.size());
            // The host passed a pointer to a slot, and the completed URB's host address is written
            // into it.
            UMockdevIoctlData* slot = umockdev_ioctl_data_resolve(arg, 0, sizeof(void*), nullptr);
            if (slot != nullptr) {
                umockdev_ioctl_data_set_ptr(slot, 0, c.urb.data);
                umockdev_ioctl_data_unref(slot);
            } else {
                answer = Fail(EFAULT);
            }
            // The data reference taken at submission ends here.
            umockdev_ioctl_data_unref(c.urb.data);
            changed_.notify_all();
        }
    }
    umockdev_ioctl_client_complete(client, answer.result, answer.error);
}

void EmulatedDevice::Discard(UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
    // The argument is the host's URB pointer itself, matched against the address recorded at
    // submission.
    const unsigned long address = reinterpret_cast<unsigned long>(*reinterpret_cast<void**>(arg->data));
    Answer answer = Fail(EINVAL);  // not pending: already completed
    {
        auto lock = Lock();
        for (auto* queue : {&pendingIn_, &pendingOut_, &pendingControl_}) {
            auto it = std::find_if(queue->begin(), queue->end(),
                                   [&](const Urb& u) { return u.client == client && u.clientAddress == address; });
            if (it == queue->end()) continue;
            answer = OK;
            // On a gone device the pending URB is found, but the discard fails with ENODEV.
            if (gone_) {
                answer = Fail(ENODEV);
            } else if (slowUnlink_) {
                // Acknowledged; the URB goes on as if never discarded.
            } else {
                Urb urb = std::move(*it);
                queue->erase(it);
                // A control URB reports no data; IN and OUT URBs report their partial progress, as
                // on an interface release.
                const int actual = urb.control ? 0 : (urb.endpoint & 0x80 ? static_cast<int>(urb.bytes.size()) : urb.sent);
                Finish(std::move(urb), -ENOENT, actual);
            }
            // Stops at the first queue that holds the URB.
            break;
        }
    }
    umockdev_ioctl_client_complete(client, answer.result, answer.error);
}

void EmulatedDevice::ClearHalt(UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
    UMockdevIoctlData* d = umockdev_ioctl_data_resolve(arg, 0, sizeof(unsigned int), nullptr);
    if (d == nullptr) {
        Unreadable(client);
        return;
    }
    // The endpoint address to clear; every cleared address is recorded in clearedHalts_.
    const unsigned int endpoint = *reinterpret_cast<unsigned int*>(d->data);
    Answer answer = OK;
    {
        auto lock = Lock();
        if (gone_) {
            answer = Fail(ENODEV);
        } else {
            clearedHalts_.push_back(static_cast<std::uint8_t>(endpoint));
            // Only the bulk IN endpoint carries a halt here; clearing it lifts the halt and resets
            // both data toggles to 0.
            if (endpoint == BulkIn()) {
                inHalted_ = false;
                deviceToggle_ = hostToggle_ = 0;
            }
            // Feeding runs after any clear, so the pending IN URBs are looked at again.
            FeedLocked();
        }
    }
    umockdev_ioctl_data_unref(d);
    umockdev_ioctl_client_complete(client, answer.result, answer.error);
}

}  // namespace kalvi::testing
