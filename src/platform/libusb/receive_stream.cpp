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

// Errors (transaction errors, stalls) in a row, without a completed
// transfer in between, before reading ends for good.
constexpr int MAX_ERRORS_IN_A_ROW = 16;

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
    for (libusb_transfer* transfer : transfers_) libusb_free_transfer(transfer);
}

int ReceiveStream::Allocate() {
    for (int i = 0; i < IN_TRANSFERS; ++i) {
        libusb_transfer* transfer = libusb_alloc_transfer(0);
        auto* buffer = static_cast<unsigned char*>(std::malloc(static_cast<std::size_t>(packetSize_)));
        if (transfer == nullptr || buffer == nullptr) {
            libusb_free_transfer(transfer);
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
    received_.clear();
    failed_ = false;
    halted_ = false;
    errorsInARow_ = 0;
    running_ = true;
    std::vector<libusb_transfer*> start;
    start.swap(idle_);
    for (libusb_transfer* transfer : start) {
        if (Broken()) {
            idle_.push_back(transfer);
            continue;
        }
        if (int r = libusb_submit_transfer(transfer); r != LIBUSB_SUCCESS) {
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
    lock.unlock();
    // Cancelling one that is not flying is refused harmlessly.
    for (libusb_transfer* transfer : transfers_) libusb_cancel_transfer(transfer);
    lock.lock();
    return changed_.wait_for(lock, grace, [this] { return inFlight_ == 0; });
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
    std::unique_lock lock(mutex_);
    --inFlight_;
    // Whatever arrived is real, even on a transfer that then failed or was
    // cancelled; only a stream that is stopping has no use for it.
    if (running_ && transfer->actual_length > 0)
        received_.insert(received_.end(), transfer->buffer, transfer->buffer + transfer->actual_length);

    switch (transfer->status) {
        case LIBUSB_TRANSFER_COMPLETED:
            errorsInARow_ = 0;
            Resubmit(transfer);
            break;
        case LIBUSB_TRANSFER_TIMED_OUT:
        case LIBUSB_TRANSFER_CANCELLED:  // by Stop, or brought back from a halted endpoint
            Resubmit(transfer);
            break;
        case LIBUSB_TRANSFER_NO_DEVICE:
            gone_ = true;
            idle_.push_back(transfer);
            break;
        case LIBUSB_TRANSFER_STALL:
            idle_.push_back(transfer);
            if (!halted_ && running_) {
                // The halt fails or holds every transfer on the endpoint;
                // cancelling brings the rest back before it is cleared.
                halted_ = true;
                trace_.Print("bulk IN endpoint %02X stalled", endpoint_);
                for (libusb_transfer* other : transfers_)
                    if (other != transfer) libusb_cancel_transfer(other);
            }
            break;
        default:  // a transaction error or a babble: that transaction is lost, not the stream
            CountError(transfer->status == LIBUSB_TRANSFER_OVERFLOW ? "overflow" : "transaction error");
            Resubmit(transfer);
            break;
    }
    if (halted_ && inFlight_ == 0 && running_ && !gone_) ClearHalt(lock);
    changed_.notify_all();
}

// Lock held; returns with it held. Runs on the event thread, which the
// kernel holds for the one control request the clear takes.
void ReceiveStream::ClearHalt(std::unique_lock<std::mutex>& lock) {
    ++inFlight_;  // so that Stop waits for the clear to end
    lock.unlock();
    const int r = libusb_clear_halt(handle_, endpoint_);
    lock.lock();
    --inFlight_;
    halted_ = false;
    if (r == LIBUSB_ERROR_NO_DEVICE) {
        gone_ = true;
    } else if (r != LIBUSB_SUCCESS) {
        trace_.Print("clearing the halt of endpoint %02X failed: %s", endpoint_, libusb_error_name(r));
        failed_ = true;
    } else {
        CountError("stall cleared");
    }
    ResubmitIdle();
}

// Lock held.
void ReceiveStream::CountError(const char* what) {
    if (++errorsInARow_ <= MAX_ERRORS_IN_A_ROW) {
        trace_.Print("bulk IN %s, reading on (%d in a row)", what, errorsInARow_);
        return;
    }
    if (!failed_) trace_.Print("bulk IN %s, %d in a row: reading ends", what, errorsInARow_);
    failed_ = true;
}

// Lock held.
void ReceiveStream::Resubmit(libusb_transfer* transfer) {
    if (Broken() || halted_ || received_.size() >= RECEIVE_QUEUE_LIMIT) {
        idle_.push_back(transfer);
        return;
    }
    if (int r = libusb_submit_transfer(transfer); r == LIBUSB_SUCCESS) {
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
    if (!halted_) ResubmitIdle();  // the ones held back by a full queue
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
