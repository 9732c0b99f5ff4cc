/*
 * Tracks every libusb transfer the layer allocates and submits, and runs single bulk OUT and
 * control transfers that the caller waits for. SubmitTransfer records a transfer as held by libusb
 * until its completion callback calls NoteReported, and FreeTransfer and DropAfterClose consult
 * that record. Run waits out the caller's timeout plus the report grace, cancels, and waits the
 * grace once more. After that it hands the transfer to a GivenUpTransfers, and the late callback
 * frees it through GivenUpAccess::Release. Process-wide counters report transfers that are live,
 * given up, freed while held or kept for good.
 */
#include "platform/libusb/transfer_wait.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <unordered_set>

namespace kalvi::usbx {
namespace {

// Counts of transfers handed to a GivenUpTransfers, allocated and neither freed nor kept, freed
// while libusb still held them, and kept for good by DropAfterClose.
std::atomic<std::size_t> g_givenUp{0};
std::atomic<std::size_t> g_live{0};
std::atomic<std::size_t> g_freedWhileHeld{0};
std::atomic<std::size_t> g_keptForGood{0};

// The transfers libusb holds: submitted, not reported yet.
std::mutex g_heldMutex;
std::unordered_set<libusb_transfer*>& Held() {
    // Never destroyed, so the set stays usable at any point until the process ends.
    static auto* held = new std::unordered_set<libusb_transfer*>;
    return *held;
}

// What DropAfterClose keeps. Never destroyed, so that the transfers, and
// the memory libusb hangs on them, stay reachable: kept, not leaked.
std::vector<libusb_transfer*>& Kept() {
    static auto* kept = new std::vector<libusb_transfer*>;
    return *kept;
}

// Shared by the caller and the completion callback. Once the caller has
// given up, owner is set and the callback frees everything instead.
struct Pending {
    std::mutex mutex;
    std::condition_variable done;
    bool completed = false;
    // Set under mutex when the caller gives up; from then on the callback, through this owner,
    // frees the transfer and this Pending.
    GivenUpTransfers* owner = nullptr;
    // The transfer's data: the OUT payload, or a control setup packet followed by room for the
    // answer.
    std::vector<std::uint8_t> buffer;
};

// Only for transfers whose user_data is a Pending; the Pending goes first because it is reached
// through the transfer.
void Free(libusb_transfer* transfer) {
    delete static_cast<Pending*>(transfer->user_data);
    FreeTransfer(transfer);
}

}  // namespace

libusb_transfer* AllocTransfer() {
    libusb_transfer* transfer = libusb_alloc_transfer(0);
    // Counted live only when allocation succeeds, matching the decrement in FreeTransfer and
    // DropAfterClose.
    if (transfer != nullptr) ++g_live;
    return transfer;
}

int SubmitTransfer(libusb_transfer* transfer) {
    // Counted as held first: the completion may run on the event thread
    // before libusb_submit_transfer has returned here.
    {
        std::lock_guard lock(g_heldMutex);
        Held().insert(transfer);
    }
    const int r = libusb_submit_transfer(transfer);
    // Refused: libusb never held it, so it leaves the set and stays the caller's.
    if (r != LIBUSB_SUCCESS) {
        std::lock_guard lock(g_heldMutex);
        Held().erase(transfer);
    }
    return r;
}

// Runs first in each completion callback, so a reported transfer no longer counts as held.
void NoteReported(libusb_transfer* transfer) {
    std::lock_guard lock(g_heldMutex);
    Held().erase(transfer);
}

bool HeldByLibusb(libusb_transfer* transfer) {
    std::lock_guard lock(g_heldMutex);
    return Held().count(transfer) != 0;
}

void FreeTransfer(libusb_transfer* transfer) {
    if (transfer == nullptr) return;
    {
        std::lock_guard lock(g_heldMutex);
        // A transfer libusb still holds is counted in FreedWhileHeld and freed anyway.
        if (Held().erase(transfer) != 0) ++g_freedWhileHeld;
    }
    libusb_free_transfer(transfer);
    --g_live;
}

void DropAfterClose(libusb_transfer* transfer) {
    if (transfer == nullptr) return;
    {
        std::lock_guard lock(g_heldMutex);
        // Still held after the handle was closed: it is moved to Kept and never freed, and it
        // stops counting as live.
        if (Held().count(transfer) != 0) {
            Kept().push_back(transfer);
            ++g_keptForGood;
            --g_live;
            return;
        }
    }
    FreeTransfer(transfer);
}

std::size_t LiveTransfers() { return g_live; }

std::size_t FreedWhileHeld() { return g_freedWhileHeld; }

std::size_t KeptForGood() { return g_keptForGood; }

// Reaches GivenUpTransfers' list and condition for Run and the completion callback.
struct GivenUpAccess {
    // Lock order: a pending's mutex, then its owner's.
    static void Add(GivenUpTransfers& owner, libusb_transfer* transfer) {
        std::lock_guard lock(owner.mutex_);
        owner.transfers_.push_back(transfer);
        ++g_givenUp;
    }

    // The late report of a transfer given up on.
    static void Release(GivenUpTransfers& owner, libusb_transfer* transfer) {
        {
            std::lock_guard lock(owner.mutex_);
            auto it = std::find(owner.transfers_.begin(), owner.transfers_.end(), transfer);
            // Not in the list: DropAfterClose has already taken it and frees or keeps it itself.
            if (it == owner.transfers_.end()) return;
            owner.transfers_.erase(it);
            --g_givenUp;
            // Wakes WaitForInterfaceTransfers, which then checks the remaining list again.
            owner.reported_.notify_all();
        }
        // Freed outside the owner's lock; the callback has already let go of the pending's mutex.
        Free(transfer);
    }
};

bool GivenUpTransfers::WaitForInterfaceTransfers(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    // Given-up bulk transfers must all be reported within limit; control transfers still left do
    // not count.
    return reported_.wait_for(lock, limit, [this] {
        return std::all_of(transfers_.begin(), transfers_.end(),
                           [](libusb_transfer* t) { return t->type == LIBUSB_TRANSFER_TYPE_CONTROL; });
    });
}

void GivenUpTransfers::DropAfterClose() {
    std::vector<libusb_transfer*> left;
    {
        std::lock_guard lock(mutex_);
        left.swap(transfers_);
        // The counter drops by all of them at once; each is then kept or freed outside the lock.
        g_givenUp -= left.size();
    }
    // A transfer kept for good keeps its Pending too: the two go together.
    for (libusb_transfer* transfer : left) {
        // Still held: kept together with its Pending. Already reported: its callback found it gone
        // from the list, so it is freed here.
        if (HeldByLibusb(transfer)) {
            usbx::DropAfterClose(transfer);
        } else {
            Free(transfer);
        }
    }
}

std::size_t GivenUpTransfers::Outstanding() { return g_givenUp; }

namespace {

// Before giving up, the caller waits on done; afterwards owner is set under the same mutex, so the
// callback either wakes the caller or frees the transfer, never both.
void LIBUSB_CALL OnComplete(libusb_transfer* transfer) {
    NoteReported(transfer);
    auto* pending = static_cast<Pending*>(transfer->user_data);
    std::unique_lock lock(pending->mutex);
    if (pending->owner == nullptr) {
        pending->completed = true;
        pending->done.notify_all();
        return;
    }
    GivenUpTransfers* owner = pending->owner;
    lock.unlock();
    GivenUpAccess::Release(*owner, transfer);
}

// Submits the filled transfer and waits for it. What the device sent from
// answerOffset on goes to answer. Frees the transfer and pending unless
// they had to be given up.
TransferOutcome Run(libusb_transfer* transfer, Pending* pending, unsigned timeoutMs, const WaitLimits& limits,
                    std::vector<std::uint8_t>* answer, std::size_t answerOffset) {
    TransferOutcome outcome;
    outcome.submitError = SubmitTransfer(transfer);
    if (outcome.submitError != LIBUSB_SUCCESS) {
        Free(transfer);
        return outcome;
    }

    std::unique_lock lock(pending->mutex);
    auto isDone = [pending] { return pending->completed; };
    if (timeoutMs == INFINITE_TIMEOUT) {
        pending->done.wait(lock, isDone);
    } else if (!pending->done.wait_for(lock, std::chrono::milliseconds(timeoutMs) + limits.reportGrace, isDone)) {
        lock.unlock();
        // Cancelled with the lock let go, so the callback on the event thread is not held up
        // waiting for the mutex.
        libusb_cancel_transfer(transfer);
        lock.lock();
        if (!pending->done.wait_for(lock, limits.reportGrace, isDone)) {
            // Set with pending's mutex held, so a late callback sees it; the caller must not touch
            // the transfer or pending after this.
            pending->owner = &limits.givenUp;
            GivenUpAccess::Add(limits.givenUp, transfer);
            outcome.status = LIBUSB_TRANSFER_TIMED_OUT;
            outcome.givenUp = true;
            return outcome;
        }
    }
    lock.unlock();

    // Reached only after completion, so the callback is done with the transfer's fields.
    outcome.status = transfer->status;
    outcome.actualLength = transfer->actual_length;
    if (answer != nullptr && outcome.actualLength > 0) {
        // Control answers start after the setup packet; bulk OUT passes no answer.
        auto first = pending->buffer.begin() + static_cast<std::ptrdiff_t>(answerOffset);
        answer->assign(first, first + outcome.actualLength);
    }
    Free(transfer);
    return outcome;
}

}  // namespace

// libusb takes 0 as no timeout, so INFINITE_TIMEOUT maps to 0 and a requested 0 ms becomes 1 ms.
unsigned LibusbTimeout(unsigned timeoutMs) {
    if (timeoutMs == INFINITE_TIMEOUT) return 0;
    return timeoutMs == 0 ? 1 : timeoutMs;
}

TransferOutcome BulkOut(libusb_device_handle* handle, std::uint8_t endpoint, const std::uint8_t* data, int length,
                        unsigned timeoutMs, const WaitLimits& limits) {
    libusb_transfer* transfer = AllocTransfer();
    if (transfer == nullptr) return TransferOutcome{LIBUSB_ERROR_NO_MEM};
    auto* pending = new Pending;
    // Copied, so the buffer lives as long as the Pending, even when the transfer is given up on
    // after this call returns.
    if (length > 0) pending->buffer.assign(data, data + length);
    libusb_fill_bulk_transfer(transfer, handle, endpoint, pending->buffer.data(), length, OnComplete, pending,
                              LibusbTimeout(timeoutMs));
    return Run(transfer, pending, timeoutMs, limits, nullptr, 0);
}

TransferOutcome Control(libusb_device_handle* handle, const VendorRequest& request, unsigned timeoutMs,
                        const WaitLimits& limits, std::vector<std::uint8_t>* answer) {
    const bool in = (request.requestType & LIBUSB_ENDPOINT_IN) != 0;
    // Only an IN request reserves room for an answer; an OUT request is sent with no data stage.
    const std::uint16_t length = in ? request.length : 0;
    libusb_transfer* transfer = AllocTransfer();
    if (transfer == nullptr) return TransferOutcome{LIBUSB_ERROR_NO_MEM};
    auto* pending = new Pending;
    // Setup packet, then length zeroed bytes for the answer.
    pending->buffer.assign(LIBUSB_CONTROL_SETUP_SIZE + length, 0);
    libusb_fill_control_setup(pending->buffer.data(), request.requestType, request.request, request.value,
                              request.index, length);
    libusb_fill_control_transfer(transfer, handle, pending->buffer.data(), OnComplete, pending, LibusbTimeout(timeoutMs));
    // Cleared first, so a failed or given-up request leaves no stale answer behind.
    if (answer != nullptr) answer->clear();
    return Run(transfer, pending, timeoutMs, limits, in ? answer : nullptr, LIBUSB_CONTROL_SETUP_SIZE);
}

const char* OutcomeName(const TransferOutcome& outcome) {
    // A submit error comes first, then the give-up, then libusb's transfer status.
    if (outcome.submitError != LIBUSB_SUCCESS) return libusb_error_name(outcome.submitError);
    if (outcome.givenUp) return "given up";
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
