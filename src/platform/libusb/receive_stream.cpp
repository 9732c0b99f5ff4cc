#include "platform/libusb/receive_stream.h"

#include <algorithm>
#include <cstdlib>

#include "platform/libusb/trace.h"
#include "platform/libusb/transfer_wait.h"

namespace kalvi::usbx {
namespace {

// Transfers kept submitted. Several, so that the packets of a longer reply
// find a transfer waiting while completions are handled.
constexpr int IN_TRANSFERS = 4;

// Errors (transaction errors, stalls) that keep coming this long, without
// a completed transfer in between, end reading for good. A burst on a hub
// fails the transfers in flight at once and costs one recovery; a broken
// endpoint fails every one for as long as it stays broken. So that a
// machine too busy to recover quickly does not end reading after a burst,
// the spell also needs MIN_RECOVERIES recoveries that each met an error.
constexpr std::chrono::milliseconds ERROR_SPELL{250};
constexpr int MIN_RECOVERIES = 8;
// Between clearing the halt and submitting again: a link in trouble gets a
// moment, and a broken one cannot keep the recovery thread spinning.
constexpr std::chrono::milliseconds RECOVERY_BACK_OFF{10};

// Past this many unread bytes the transfers wait instead of being
// resubmitted, so a peer that talks while nobody reads cannot grow the
// queue without end. Nothing is dropped: the device holds back instead.
constexpr std::size_t RECEIVE_QUEUE_LIMIT = 64 * 1024;

// Receive-queue status words of the device library.
constexpr DWORD RX_EMPTY = 0x00;
constexpr DWORD RX_READY = 0x02;

}  // namespace

ReceiveStream::ReceiveStream(libusb_device_handle* handle, std::uint8_t endpoint, int packetSize, const Trace& trace)
    : handle_(handle), endpoint_(endpoint), packetSize_(packetSize), trace_(trace) {}

ReceiveStream::~ReceiveStream() {
    Join();
    for (libusb_transfer* transfer : transfers_) DropAfterClose(transfer);
}

void ReceiveStream::Join() {
    {
        std::lock_guard lock(mutex_);
        quit_ = true;
        running_ = false;
    }
    work_.notify_all();
    if (recovery_.joinable()) recovery_.join();
}

int ReceiveStream::Allocate() {
    recovery_ = std::thread([this] { RecoveryThread(); });
    for (int i = 0; i < IN_TRANSFERS; ++i) {
        libusb_transfer* transfer = AllocTransfer();
        auto* buffer = static_cast<unsigned char*>(std::malloc(static_cast<std::size_t>(packetSize_)));
        if (transfer == nullptr || buffer == nullptr) {
            FreeTransfer(transfer);
            std::free(buffer);
            return LIBUSB_ERROR_NO_MEM;
        }
        libusb_fill_bulk_transfer(transfer, handle_, endpoint_, buffer, packetSize_, &ReceiveStream::OnComplete, this, 0);
        transfer->flags = LIBUSB_TRANSFER_FREE_BUFFER;
        transfers_.push_back(transfer);
        idle_.push_back(transfer);
    }
    return LIBUSB_SUCCESS;
}

int ReceiveStream::Start() {
    std::lock_guard lock(mutex_);
    if (quit_) return LIBUSB_ERROR_OTHER;
    received_.clear();
    failed_ = false;
    recovering_ = false;
    errors_ = 0;
    running_ = true;
    std::vector<libusb_transfer*> start;
    start.swap(idle_);
    for (libusb_transfer* transfer : start) {
        if (Broken()) {
            idle_.push_back(transfer);
            continue;
        }
        if (int r = SubmitTransfer(transfer); r != LIBUSB_SUCCESS) {
            idle_.push_back(transfer);
            return r;
        }
        ++inFlight_;
    }
    return gone_ ? LIBUSB_ERROR_NO_DEVICE : LIBUSB_SUCCESS;
}

bool ReceiveStream::Stop(std::chrono::milliseconds grace) {
    std::unique_lock lock(mutex_);
    running_ = false;
    changed_.notify_all();
    work_.notify_all();  // ends a back-off
    lock.unlock();
    // Cancelling one that is not flying is refused harmlessly.
    for (libusb_transfer* transfer : transfers_) libusb_cancel_transfer(transfer);
    return WaitForReports(grace);
}

bool ReceiveStream::WaitForReports(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [this] { return inFlight_ == 0; });
}

void ReceiveStream::MarkGone() {
    std::lock_guard lock(mutex_);
    gone_ = true;
    changed_.notify_all();
}

bool ReceiveStream::Gone() {
    std::lock_guard lock(mutex_);
    return gone_;
}

bool ReceiveStream::Failed() {
    std::lock_guard lock(mutex_);
    return failed_;
}

void LIBUSB_CALL ReceiveStream::OnComplete(libusb_transfer* transfer) {
    static_cast<ReceiveStream*>(transfer->user_data)->Complete(transfer);
}

void ReceiveStream::Complete(libusb_transfer* transfer) {
    NoteReported(transfer);
    std::unique_lock lock(mutex_);
    --inFlight_;
    // Whatever arrived is real, even on a transfer that then failed or was
    // cancelled; only a stream that is stopping has no use for it.
    if (running_ && transfer->actual_length > 0)
        received_.insert(received_.end(), transfer->buffer, transfer->buffer + transfer->actual_length);

    switch (transfer->status) {
        case LIBUSB_TRANSFER_COMPLETED:
            errors_ = 0;
            Resubmit(transfer);
            break;
        case LIBUSB_TRANSFER_TIMED_OUT:
        case LIBUSB_TRANSFER_CANCELLED:  // by Stop, or brought back for a recovery
            Resubmit(transfer);
            break;
        case LIBUSB_TRANSFER_NO_DEVICE:
            gone_ = true;
            idle_.push_back(transfer);
            break;
        case LIBUSB_TRANSFER_STALL:
            Recover(transfer, "stall");
            break;
        case LIBUSB_TRANSFER_OVERFLOW:
            Recover(transfer, "overflow");
            break;
        default:
            Recover(transfer, "transaction error");
            break;
    }
    if (recovering_ && inFlight_ == 0 && running_ && !gone_ && !clearWanted_) {
        clearWanted_ = true;
        ++inFlight_;  // so that Stop waits for the recovery to end
        work_.notify_all();
    }
    changed_.notify_all();
}

// Lock held.
void ReceiveStream::Recover(libusb_transfer* transfer, const char* what) {
    idle_.push_back(transfer);
    if (!running_) return;
    const auto now = std::chrono::steady_clock::now();
    if (errors_++ == 0) {
        firstError_ = now;
        recoveries_ = 0;
    }
    if (now - firstError_ >= ERROR_SPELL && recoveries_ >= MIN_RECOVERIES) {
        if (!failed_)
            trace_.Print("bulk IN %s, errors for %lld ms without a completed transfer: reading ends", what,
                         static_cast<long long>(
                             std::chrono::duration_cast<std::chrono::milliseconds>(now - firstError_).count()));
        failed_ = true;
        changed_.notify_all();
        return;
    }
    if (recovering_) return;
    recovering_ = true;
    ++recoveries_;
    trace_.Print("bulk IN %s on endpoint %02X (%d since the last completed transfer): clearing its halt", what,
                 endpoint_, errors_);
    // The others are brought back before the clear: an endpoint being
    // cleared must have nothing queued on it.
    for (libusb_transfer* other : transfers_)
        if (other != transfer) libusb_cancel_transfer(other);
}

// The clear waits for the device, so it runs here, never on the event
// thread.
void ReceiveStream::RecoveryThread() {
    std::unique_lock lock(mutex_);
    for (;;) {
        work_.wait(lock, [this] { return quit_ || clearWanted_; });
        if (!clearWanted_) return;  // quit_
        int r = LIBUSB_SUCCESS;
        if (running_) {
            lock.unlock();
            r = libusb_clear_halt(handle_, endpoint_);
            lock.lock();
            work_.wait_for(lock, RECOVERY_BACK_OFF, [this] { return quit_ || !running_; });
        }
        clearWanted_ = false;
        recovering_ = false;
        --inFlight_;
        if (r == LIBUSB_ERROR_NO_DEVICE) {
            gone_ = true;
        } else if (r != LIBUSB_SUCCESS) {
            trace_.Print("clearing the halt of endpoint %02X failed: %s", endpoint_, libusb_error_name(r));
            failed_ = true;
        }
        ResubmitIdle();
        changed_.notify_all();
    }
}

// Lock held.
void ReceiveStream::Resubmit(libusb_transfer* transfer) {
    if (Broken() || recovering_ || received_.size() >= RECEIVE_QUEUE_LIMIT) {
        idle_.push_back(transfer);
        return;
    }
    if (int r = SubmitTransfer(transfer); r == LIBUSB_SUCCESS) {
        ++inFlight_;
    } else {
        idle_.push_back(transfer);
        if (r == LIBUSB_ERROR_NO_DEVICE) {
            gone_ = true;
        } else {
            trace_.Print("submitting a bulk IN transfer failed: %s", libusb_error_name(r));
            failed_ = true;
        }
    }
}

// Lock held.
void ReceiveStream::ResubmitIdle() {
    std::vector<libusb_transfer*> waiting;
    waiting.swap(idle_);
    for (libusb_transfer* transfer : waiting) Resubmit(transfer);
}

UsbStatus ReceiveStream::Read(BYTE* buffer, DWORD count, DWORD* got, unsigned timeoutMs) {
    DWORD ignored = 0;
    if (got == nullptr) got = &ignored;
    *got = 0;
    // The queue stops taking bytes at its limit, so a longer read could
    // never be satisfied.
    if ((buffer == nullptr && count > 0) || count > RECEIVE_QUEUE_LIMIT) return USB_FAILURE;

    std::unique_lock lock(mutex_);
    auto ready = [&] { return received_.size() >= count || Broken(); };
    if (timeoutMs == INFINITE_TIMEOUT) {
        changed_.wait(lock, ready);
    } else {
        changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready);
    }
    const DWORD n = static_cast<DWORD>(std::min<std::size_t>(count, received_.size()));
    std::copy_n(received_.begin(), n, buffer);
    received_.erase(received_.begin(), received_.begin() + n);
    *got = n;
    const bool ok = n == count && !Broken();
    if (!recovering_) ResubmitIdle();  // the ones held back by a full queue
    return ok ? USB_SUCCESS : USB_FAILURE;
}

UsbStatus ReceiveStream::QueueStatus(DWORD* waiting, DWORD* queueStatus) {
    if (waiting == nullptr) return USB_FAILURE;
    std::lock_guard lock(mutex_);
    if (Broken()) {
        *waiting = 0;
        return USB_FAILURE;
    }
    *waiting = static_cast<DWORD>(received_.size());
    if (queueStatus != nullptr) *queueStatus = received_.empty() ? RX_EMPTY : RX_READY;
    return USB_SUCCESS;
}

}  // namespace kalvi::usbx
