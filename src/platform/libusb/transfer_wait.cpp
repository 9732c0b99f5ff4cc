#include "platform/libusb/transfer_wait.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace kalvi::usbx {
namespace {

// Beyond the transfer's own time-out, how long the caller waits for libusb
// to report it before cancelling, and again after cancelling before giving
// the transfer up. libusb reports every transfer, so these only bound a
// misbehaving stack.
constexpr std::chrono::milliseconds REPORT_GRACE{1000};

// Shared by the caller and the completion callback. When the caller gives
// up waiting, the callback becomes the owner and frees everything.
struct Pending {
    std::mutex mutex;
    std::condition_variable done;
    bool completed = false;
    bool abandoned = false;
    std::vector<std::uint8_t> buffer;
};

void LIBUSB_CALL OnComplete(libusb_transfer* transfer) {
    auto* pending = static_cast<Pending*>(transfer->user_data);
    std::unique_lock lock(pending->mutex);
    if (pending->abandoned) {
        lock.unlock();
        libusb_free_transfer(transfer);
        delete pending;
        return;
    }
    pending->completed = true;
    pending->done.notify_all();
}

// Submits the filled transfer and waits for it. What the device sent from
// answerOffset on goes to answer. Frees the transfer and pending unless
// they had to be left to the callback.
TransferOutcome Run(libusb_transfer* transfer, Pending* pending, unsigned timeoutMs, std::vector<std::uint8_t>* answer,
                    std::size_t answerOffset) {
    TransferOutcome outcome;
    outcome.submitError = libusb_submit_transfer(transfer);
    if (outcome.submitError != LIBUSB_SUCCESS) {
        libusb_free_transfer(transfer);
        delete pending;
        return outcome;
    }

    std::unique_lock lock(pending->mutex);
    auto isDone = [pending] { return pending->completed; };
    if (timeoutMs == INFINITE_TIMEOUT) {
        pending->done.wait(lock, isDone);
    } else if (!pending->done.wait_for(lock, std::chrono::milliseconds(timeoutMs) + REPORT_GRACE, isDone)) {
        lock.unlock();
        libusb_cancel_transfer(transfer);
        lock.lock();
        if (!pending->done.wait_for(lock, REPORT_GRACE, isDone)) {
            pending->abandoned = true;
            outcome.status = LIBUSB_TRANSFER_TIMED_OUT;
            return outcome;
        }
    }
    lock.unlock();

    outcome.status = transfer->status;
    outcome.actualLength = transfer->actual_length;
    if (answer != nullptr && outcome.actualLength > 0) {
        auto first = pending->buffer.begin() + static_cast<std::ptrdiff_t>(answerOffset);
        answer->assign(first, first + outcome.actualLength);
    }
    libusb_free_transfer(transfer);
    delete pending;
    return outcome;
}

}  // namespace

unsigned LibusbTimeout(unsigned timeoutMs) {
    if (timeoutMs == INFINITE_TIMEOUT) return 0;
    return timeoutMs == 0 ? 1 : timeoutMs;
}

TransferOutcome BulkOut(libusb_device_handle* handle, std::uint8_t endpoint, const std::uint8_t* data, int length,
                        unsigned timeoutMs) {
    libusb_transfer* transfer = libusb_alloc_transfer(0);
    if (transfer == nullptr) return TransferOutcome{LIBUSB_ERROR_NO_MEM};
    auto* pending = new Pending;
    if (length > 0) pending->buffer.assign(data, data + length);
    libusb_fill_bulk_transfer(transfer, handle, endpoint, pending->buffer.data(), length, OnComplete, pending,
                              LibusbTimeout(timeoutMs));
    return Run(transfer, pending, timeoutMs, nullptr, 0);
}

TransferOutcome Control(libusb_device_handle* handle, const VendorRequest& request, std::vector<std::uint8_t>* answer) {
    const bool in = (request.requestType & LIBUSB_ENDPOINT_IN) != 0;
    const std::uint16_t length = in ? request.length : 0;
    libusb_transfer* transfer = libusb_alloc_transfer(0);
    if (transfer == nullptr) return TransferOutcome{LIBUSB_ERROR_NO_MEM};
    auto* pending = new Pending;
    pending->buffer.assign(LIBUSB_CONTROL_SETUP_SIZE + length, 0);
    libusb_fill_control_setup(pending->buffer.data(), request.requestType, request.request, request.value,
                              request.index, length);
    libusb_fill_control_transfer(transfer, handle, pending->buffer.data(), OnComplete, pending,
                                 LibusbTimeout(CONTROL_TIMEOUT_MS));
    if (answer != nullptr) answer->clear();
    return Run(transfer, pending, CONTROL_TIMEOUT_MS, in ? answer : nullptr, LIBUSB_CONTROL_SETUP_SIZE);
}

const char* OutcomeName(const TransferOutcome& outcome) {
    if (outcome.submitError != LIBUSB_SUCCESS) return libusb_error_name(outcome.submitError);
    switch (outcome.status) {
        case LIBUSB_TRANSFER_COMPLETED: return "completed";
        case LIBUSB_TRANSFER_ERROR: return "error";
        case LIBUSB_TRANSFER_TIMED_OUT: return "timed out";
        case LIBUSB_TRANSFER_CANCELLED: return "cancelled";
        case LIBUSB_TRANSFER_STALL: return "stalled";
        case LIBUSB_TRANSFER_NO_DEVICE: return "no device";
        case LIBUSB_TRANSFER_OVERFLOW: return "overflow";
    }
    return "unknown";
}

}  // namespace kalvi::usbx
