#include "ComPort.h"


#include <algorithm>
#include <mutex>

#include "Format.h"

namespace serial {

namespace {

constexpr unsigned kWorkerStackSize = 0x4000;
constexpr DWORD kStartAcknowledgeMs = 3000;
constexpr DWORD kStopLimitMs = 200;
constexpr DWORD kCancelLimitMs = 1000;
// How long Close tries the port lock after a worker was ended by force: the workers
// hold it for a few instructions at a time, so a lock still owned after this belongs
// to the dead worker.
constexpr DWORD kLockCheckMs = 200;
// Line errors kept in LastErrors: receive-queue overflow, overrun, parity, framing, break.
constexpr uint32_t kLineErrorBits = 0x1F;

rtl::UniqueHandle NewEvent(bool manualReset) {
    return rtl::UniqueHandle(CreateEventA(nullptr, manualReset, FALSE, nullptr));
}

// Milliseconds left of limitMs counted from start, on the 32-bit tick count (the
// unsigned difference is right across its wrap-around).
DWORD TimeLeft(DWORD start, DWORD limitMs) {
    const DWORD elapsed = GetTickCount() - start;
    return elapsed >= limitMs ? 0 : limitMs - elapsed;
}

std::atomic<EventSource> g_eventSource{EventSource::Platform};

bool PollingChosen() {
    switch (g_eventSource.load()) {
    case EventSource::EventWaits:
        return false;
    case EventSource::Polling:
        return true;
    case EventSource::Platform:
        break;
    }
    return rtl::RunningOnWine();
}

}  // namespace

// One overlapped transfer of a worker: its record, its completion event, and the
// memory the system fills or reads while the transfer is outstanding. A transfer
// whose completion no worker saw (its worker was ended by force, or a cancellation did
// not complete in time) keeps its block when the port closes: the system may still
// write into the record.
struct TComPort::Transfer {
    OVERLAPPED record{};
    rtl::UniqueHandle done;      // manual-reset: the transfer has completed
    bool outstanding = false;    // started, and its completion not yet collected
    DWORD length = 0;            // bytes a write sends
    DWORD eventBits = 0;         // what an event wait delivers
    std::vector<uint8_t> bytes;  // a write's copy of its chunk, a read's landing place

    explicit Transfer(size_t capacity) : done(NewEvent(true)), bytes(capacity) { record.hEvent = done.get(); }
    // Prepares the record for the next transfer.
    void Start() {
        ResetEvent(done.get());
        record.Internal = record.InternalHigh = 0;
        record.Offset = record.OffsetHigh = 0;
        outstanding = true;
    }
};

TComPort::TComPort(uint16_t comNumber) : comNumber_(comNumber) {
    if (comNumber_ != 0) Open();
}

TComPort::~TComPort() { Close(); }

void TComPort::SetEventSource(EventSource source) { g_eventSource = source; }

template <class E>
void TComPort::RaiseAs(const char* format, const char* failedCall) const {
    const DWORD code = GetLastError();
    std::string message = rtl::Format(format, {static_cast<int>(comNumber_)});
    if (failedCall) rtl::RaiseOSError<E>(failedCall, code, std::move(message));
    throw E(std::move(message));
}

void TComPort::Open() {
    if (isOpen_) return;
    auto rollback = rtl::MakeScopeExit([this] { ReleaseAll(); });

    stopRequested_ = false;
    acknowledge_ = NewEvent(false);
    dataReady_ = NewEvent(false);
    abort_ = NewEvent(false);
    stop_ = NewEvent(true);
    if (!acknowledge_ || !dataReady_ || !abort_ || !stop_) RaiseAs<EOpenPortFail>("Can't open COM%d", "CreateEvent");
    writeTimeout_ = 60000;

    // "\\.\COMn" rather than "COMn": only the device path form reaches COM10 and above.
    const std::string path = rtl::Format("\\\\.\\COM%d", {static_cast<int>(comNumber_)});
    handle_.reset(CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OVERLAPPED, nullptr));
    if (!handle_) RaiseAs<EOpenPortFail>("Can't open COM%d", "CreateFile");
    write_ = std::make_unique<Transfer>(outputBufferSize_);
    read_ = std::make_unique<Transfer>(kReceiveRingSize);
    event_ = std::make_unique<Transfer>(0);
    if (!write_->done || !read_->done || !event_->done) RaiseAs<EOpenPortFail>("Can't open COM%d", "CreateEvent");

    if (!SetupComm(handle_.get(), inputBufferSize_, outputBufferSize_))
        RaiseAs<ENotSupported>("Setup parameter not supported for COM%d", "SetupComm");

    {
        rtl::LockGuard<rtl::CriticalSection> lock(*portLock_);
        txRing_ = TxRing(outputBufferSize_);
        status_ = COMSTAT{};
        lastErrors_ = 0;
        lineSettings_ = DCB{};
        lineSettings_.DCBlength = sizeof(DCB);
        GetCommState(handle_.get(), &lineSettings_);  // a failure here only leaves the record empty
    }
    receiveRing_.assign(kReceiveRingSize, 0);
    rxHead_ = 0;
    rxTail_ = 0;
    receiveFull_ = false;
    portName_ = rtl::Format("COM%d", {static_cast<int>(comNumber_)});
    inQueueSize_ = inputBufferSize_;
    outQueueSize_ = outputBufferSize_;
    bytesQueued_ = 0;
    eventMask_ = kFullEventMask;
    droppedExtraBit_ = false;
    eventRefusals_ = 0;
    polling_ = PollingChosen();
    isOpen_ = true;

    SetParams(baudRate_, parity_, dataBits_, stopBits_);
    UpdateErrors();
    StartWorkers();
    rollback.release();
}

void TComPort::Close() {
    if (!isOpen_) return;
    ReleaseAll();
}

void TComPort::ReleaseAll() noexcept {
    StopWorkers();
    // Closing the handle ends any transfer a forcibly ended worker left behind, before
    // the records and rings it used go away.
    handle_.reset();
    // A transfer that may still complete keeps its block: freeing it would let the
    // system write into freed memory. It is left allocated, deliberately.
    for (std::unique_ptr<Transfer>* transfer : {&write_, &read_, &event_}) {
        Transfer* t = transfer->get();
        if (t && t->outstanding && WaitForSingleObject(t->done.get(), kCancelLimitMs) != WAIT_OBJECT_0)
            transfer->release();
        transfer->reset();
    }
    acknowledge_.reset();
    dataReady_.reset();
    abort_.reset();
    stop_.reset();
    {
        rtl::LockGuard<rtl::CriticalSection> lock(*portLock_);
        droppedAtClose_ += txRing_.Pending();
        txRing_ = TxRing();
    }
    receiveRing_.clear();
    receiveRing_.shrink_to_fit();
    isOpen_ = false;
}

void TComPort::SetBaudRate(uint32_t value) {
    baudRate_ = value;
    SetParams(value, kKeepParity, kKeepDataBits, kKeepStopBits);
}

void TComPort::SetDataBits(uint8_t value) {
    dataBits_ = value;
    SetParams(kKeepBaudRate, kKeepParity, value, kKeepStopBits);
}

void TComPort::SetStopBits(uint8_t value) {
    stopBits_ = value;
    SetParams(kKeepBaudRate, kKeepParity, kKeepDataBits, value);
}

void TComPort::SetParity(uint8_t value) {
    parity_ = value;
    SetParams(kKeepBaudRate, value, kKeepDataBits, kKeepStopBits);
}

void TComPort::SetParams(uint32_t baudRate, uint8_t parity, uint8_t dataBits, uint8_t stopBits) {
    if (!isOpen_) return;
    rtl::LockGuard<rtl::CriticalSection> lock(*portLock_);
    lineSettings_.DCBlength = sizeof(DCB);
    GetCommState(handle_.get(), &lineSettings_);
    if (stopBits != kKeepStopBits) {
        // Codes below 1 mean one stop bit, above 2 two; one and a half cannot be chosen.
        const uint8_t code = std::clamp<uint8_t>(stopBits, 1, 2);
        lineSettings_.StopBits = code == 1 ? ONESTOPBIT : TWOSTOPBITS;
    }
    if (baudRate != kKeepBaudRate) lineSettings_.BaudRate = baudRate;
    if (parity != kKeepParity) lineSettings_.Parity = parity;
    if (dataBits != kKeepDataBits) lineSettings_.ByteSize = dataBits;
    // RTS stays raised while the port is open. Every other flag, flow control included,
    // stays as the driver has it.
    lineSettings_.fRtsControl = RTS_CONTROL_ENABLE;
    if (!SetCommState(handle_.get(), &lineSettings_)) RaiseAs<ENotSupported>("Parameter not supported for COM%d", "SetCommState");
}

void TComPort::CheckOpen() const {
    if (!isOpen_) RaiseAs<EPortNotOpen>("Port COM%d not open");
}

size_t TComPort::PutBlock(const void* data, size_t count) {
    CheckOpen();
    if (count == 0) return 0;
    rtl::LockGuard<rtl::CriticalSection> lock(*portLock_);
    lastErrors_ = GetComStatus(status_);
    // Compared at full width: a 16-bit count would turn a block of 64 KiB and more into
    // a short prefix that fits and goes out as if it were the whole.
    if (count > txRing_.Free()) RaiseAs<EOutputBufferTooSmall>("Buffer too small for port COM%d");
    txRing_.Put(static_cast<const uint8_t*>(data), count);
    SetEvent(dataReady_.get());
    bytesQueued_ = static_cast<int32_t>(count);
    return count;
}

size_t TComPort::PutString(const std::string& text) { return PutBlock(text.data(), text.size()); }

void TComPort::SetLineStateHandler(LineStateHandler handler) {
    rtl::LockGuard<rtl::CriticalSection> lock(*portLock_);
    lineHandler_ = std::move(handler);
}

uint32_t TComPort::QueryStatus(COMSTAT& status) const {
    DWORD errors = 0;
    if (!handle_ || !ClearCommError(handle_.get(), &errors, &status)) {
        status = COMSTAT{};
        errors = 0;
    }
    return errors;
}

uint32_t TComPort::GetComStatus(COMSTAT& status) {
    const uint32_t errors = QueryStatus(status);
    rtl::LockGuard<rtl::CriticalSection> lock(*portLock_);
    status.cbOutQue = static_cast<DWORD>(txRing_.Pending());
    return errors;
}

// The query runs outside the lock: a status query can hang in a driver whose device is
// going away (a USB adapter being unplugged), and the event thread ended by force there
// must not leave the lock owned. The record and bits are stored in one step under the
// lock, so PutBlock's own query and its free-space check still see no change between.
void TComPort::UpdateErrors() {
    COMSTAT status{};
    const uint32_t errors = QueryStatus(status);
    rtl::LockGuard<rtl::CriticalSection> lock(*portLock_);
    status.cbOutQue = static_cast<DWORD>(txRing_.Pending());
    status_ = status;
    lastErrors_ |= errors & kLineErrorBits;
}

uint32_t TComPort::LastErrors() {
    rtl::LockGuard<rtl::CriticalSection> lock(*portLock_);
    return lastErrors_;
}

size_t TComPort::TxHead() {
    rtl::LockGuard<rtl::CriticalSection> lock(*portLock_);
    return txRing_.Head();
}

size_t TComPort::TxTail() {
    rtl::LockGuard<rtl::CriticalSection> lock(*portLock_);
    return txRing_.Tail();
}

size_t TComPort::TxPending() {
    rtl::LockGuard<rtl::CriticalSection> lock(*portLock_);
    return txRing_.Pending();
}

bool TComPort::StopWithin(DWORD milliseconds) const {
    return WaitForSingleObject(stop_.get(), milliseconds) == WAIT_OBJECT_0;
}

// ---- workers -------------------------------------------------------------------

void TComPort::StartThread(rtl::WorkerThread& thread, void (TComPort::*loop)()) {
    // The workers wait on the port's own stop event, which both share.
    try {
        thread.Start([this, loop](HANDLE) { (this->*loop)(); }, kWorkerStackSize);
    } catch (const rtl::Exception& e) {
        SetLastError(e.ErrorCode());
        RaiseAs<EOpenPortFail>("Can't open COM%d", e.FailedCall().c_str());
    }
    // A worker that does not acknowledge in time is not an error: Open goes on.
    WaitForSingleObject(acknowledge_.get(), kStartAcknowledgeMs);
    SetThreadPriority(thread.Handle(), THREAD_PRIORITY_HIGHEST);
}

void TComPort::StartWorkers() {
    rtl::LockGuard<rtl::CriticalSection> lock(*portLock_);
    stopRequested_ = false;
    ResetEvent(stop_.get());
    StartThread(eventThread_, &TComPort::EventLoop);
    StartThread(writerThread_, &TComPort::WriterLoop);
}

// The lock is not held while waiting: a writer that is recording its progress, or the
// event thread refreshing the error bits, finishes its step and then sees the stop.
// The event thread ends first; the writer then sends what is queued within its time
// limit (see Drain) unless the event thread died holding the lock, which the writer
// would wait for in vain.
void TComPort::StopWorkers() {
    if (!writerThread_ && !eventThread_) return;
    stopRequested_ = true;
    if (stop_) SetEvent(stop_.get());
    if (dataReady_) SetEvent(dataReady_.get());
    if (handle_) SetCommMask(handle_.get(), 0);  // completes a pending event wait
    bool forced = false;
    if (eventThread_) forced = !EndWorker(eventThread_, "event", kStopLimitMs);
    const bool lockLost = forced && !LockFreeWithin(kLockCheckMs);
    if (writerThread_) {
        const DWORD limit = lockLost ? kStopLimitMs : writeTimeout_ + 2 * kCancelLimitMs + kStopLimitMs;
        if (!EndWorker(writerThread_, "writer", limit)) forced = true;
    }
    if (forced) ReplaceLockIfOwned();
}

// A worker that does not stop in time is stuck in a system call that nothing else
// reaches (a driver that never completes a transfer): it is ended by force, the only
// thread the library ever kills, and the owner is told first.
bool TComPort::EndWorker(rtl::WorkerThread& thread, const char* name, DWORD limitMs) {
    const bool ended = thread.Wait(limitMs);
    if (!ended) {
        ++forcedEnds_;
        if (forcedEndHandler_) {
            try {
                forcedEndHandler_(name);
            } catch (...) {
                // The report is the owner's; the stop goes on.
            }
        }
        thread.Terminate(kCancelLimitMs);
    }
    thread.Detach();
    return ended;
}

bool TComPort::LockFreeWithin(DWORD limitMs) {
    const DWORD start = GetTickCount();
    for (;;) {
        if (portLock_->try_lock()) {
            portLock_->unlock();
            return true;
        }
        if (TimeLeft(start, limitMs) == 0) return false;
        Sleep(5);
    }
}

// Called once no worker runs: a lock that this thread cannot enter then belongs to a
// worker that died holding it. Entering it would wait for ever, and so would deleting
// it be unsafe; it is left allocated, never entered again, and a new lock takes its
// place.
void TComPort::ReplaceLockIfOwned() {
    if (portLock_->try_lock()) {
        portLock_->unlock();
        return;
    }
    portLock_.release();  // deliberately kept: owned by a dead thread
    portLock_ = std::make_unique<rtl::CriticalSection>();
}

void TComPort::WriterLoop() {
    SetEvent(acknowledge_.get());
    const HANDLE waits[] = {dataReady_.get(), abort_.get(), stop_.get()};
    unsigned failures = 0;
    while (!stopRequested_) {
        try {
            const DWORD woke = WaitForMultipleObjects(3, waits, FALSE, INFINITE);
            if (stopRequested_) break;
            if (woke == WAIT_OBJECT_0) {
                Drain(false);
            } else if (woke == WAIT_OBJECT_0 + 1) {
                SetEvent(acknowledge_.get());
            } else if (woke == WAIT_FAILED) {
                StopWithin(RetryDelay(++failures));
                continue;
            }
            failures = 0;
        } catch (...) {
            // One bad pass must not end the writer; queued bytes stay for the next.
            StopWithin(RetryDelay(++failures));
        }
    }
    // The stop: the last commands before a close reach the device whole, within the
    // writer's time limit counted from now.
    try {
        Drain(true, GetTickCount());
    } catch (...) {
        // A thread function is an outer boundary; what is left in the ring is dropped.
    }
    if (write_->outstanding) CancelOwnTransfer(*write_, nullptr);
    SetEvent(acknowledge_.get());
}

void TComPort::Drain(bool flushing, DWORD flushStart) {
    unsigned failures = 0;
    for (;;) {
        if (!flushing && stopRequested_) return;
        const DWORD limit = flushing ? TimeLeft(flushStart, writeTimeout_) : writeTimeout_;
        DWORD written = 0;
        WriteOutcome outcome;
        if (write_->outstanding) {
            // The record is still in use by an earlier write, whose bytes are still at
            // the ring's tail: wait for it rather than start another on the same record.
            outcome = AwaitWrite(limit, !flushing, written);
        } else {
            if (flushing && limit == 0) return;
            TxRing::Chunk chunk;
            const auto* bytes = static_cast<const uint8_t*>(nullptr);
            {
                rtl::LockGuard<rtl::CriticalSection> lock(*portLock_);
                if (txRing_.Empty()) return;
                chunk = txRing_.NextChunk();
                bytes = txRing_.Data() + chunk.offset;
            }
            // The ring is not reallocated while the writer runs, and PutBlock fills only
            // its free part, so the chunk's bytes stay put after the lock is released.
            std::copy_n(bytes, chunk.length, write_->bytes.data());
            outcome = WriteChunk(static_cast<DWORD>(chunk.length), limit, !flushing, written);
        }
        if (written > 0) {
            // Only what reached the system leaves the ring; the rest of a chunk that ran
            // into the write time-out is written again rather than dropped.
            rtl::LockGuard<rtl::CriticalSection> lock(*portLock_);
            txRing_.Consume(std::min<size_t>(written, write_->length));
        }
        switch (outcome) {
        case WriteOutcome::Written:
            if (written > 0) {
                NoteWrite(true);
                failures = 0;
                continue;
            }
            // Completed without taking a byte: the port's write time-out ran out.
            writeError_ = ERROR_COUNTER_TIMEOUT;
            NoteWrite(false);
            break;
        case WriteOutcome::Failed:
            NoteWrite(false);
            break;
        case WriteOutcome::Aborted:
            SetEvent(acknowledge_.get());
            return;
        case WriteOutcome::Stopped:
            return;  // a write still outstanding is left to the flush that follows
        }
        // A line that does not take bytes ends a flush: the close must not wait for a
        // line that is gone. Otherwise a line that refuses every write (a pulled adapter,
        // a closed terminal) must not keep a core busy: pause, growing up to a second,
        // until the stop or success.
        if (flushing) return;
        if (StopWithin(RetryDelay(++failures))) return;
    }
}

TComPort::WriteOutcome TComPort::WriteChunk(DWORD length, DWORD limitMs, bool stopEnds, DWORD& written) {
    written = 0;
    Transfer& t = *write_;
    t.length = length;
    t.Start();
    if (WriteFile(handle_.get(), t.bytes.data(), length, &written, &t.record)) {
        // Completed at once; the count from the record is the reliable one for an
        // overlapped handle.
        DWORD done = 0;
        if (GetOverlappedResult(handle_.get(), &t.record, &done, FALSE)) written = done;
        t.outstanding = false;
        return WriteOutcome::Written;
    }
    const DWORD error = GetLastError();
    if (error != ERROR_IO_PENDING) {
        t.outstanding = false;
        written = 0;
        writeError_ = error;
        return WriteOutcome::Failed;
    }
    return AwaitWrite(limitMs, stopEnds, written);
}

// Waits for the outstanding write: its completion, the abort, the stop when stopEnds,
// or limitMs. The stop leaves the write running (its bytes are already the system's);
// the abort and the time limit cancel it.
TComPort::WriteOutcome TComPort::AwaitWrite(DWORD limitMs, bool stopEnds, DWORD& written) {
    written = 0;
    Transfer& t = *write_;
    const HANDLE waits[] = {t.done.get(), abort_.get(), stop_.get()};
    const DWORD woke = WaitForMultipleObjects(stopEnds ? 3 : 2, waits, FALSE, limitMs);
    if (woke == WAIT_OBJECT_0) {
        t.outstanding = false;
        if (GetOverlappedResult(handle_.get(), &t.record, &written, FALSE)) return WriteOutcome::Written;
        writeError_ = GetLastError();
        return WriteOutcome::Failed;
    }
    if (woke == WAIT_OBJECT_0 + 2) return WriteOutcome::Stopped;
    writeError_ = woke == WAIT_TIMEOUT ? ERROR_TIMEOUT : GetLastError();
    CancelOwnTransfer(t, &written);
    return woke == WAIT_OBJECT_0 + 1 ? WriteOutcome::Aborted : WriteOutcome::Failed;
}

// Cancels this thread's transfers on the port (each worker has one at a time) and waits
// for the cancellation, so that the record is free before it is used again. When the
// cancellation does not complete in time the transfer stays outstanding: the writer
// waits for it before its next write, and Close leaves its block allocated.
void TComPort::CancelOwnTransfer(Transfer& transfer, DWORD* written) {
    CancelIo(handle_.get());
    if (WaitForSingleObject(transfer.done.get(), kCancelLimitMs) != WAIT_OBJECT_0) return;
    transfer.outstanding = false;
    DWORD count = 0;
    if (!GetOverlappedResult(handle_.get(), &transfer.record, &count, FALSE) && GetLastError() != ERROR_OPERATION_ABORTED)
        count = 0;
    if (written) *written = count;
}

void TComPort::NoteWrite(bool worked) {
    if (worked != lineFailing_) return;  // no change of episode
    lineFailing_ = !worked;
    LineStateHandler handler;
    {
        rtl::LockGuard<rtl::CriticalSection> lock(*portLock_);
        handler = lineHandler_;
    }
    if (!handler) return;
    try {
        handler(worked, writeError_);
    } catch (...) {
        // The owner's report must not end the writer.
    }
}

bool TComPort::ApplyMask(uint32_t mask) {
    eventMask_ = mask;
    return SetCommMask(handle_.get(), mask) != FALSE;
}

void TComPort::EventLoop() {
    if (!ApplyMask(eventMask_)) {
        // Some drivers refuse the mask here rather than in the wait.
        eventMask_ = MaskAfterRefusal(eventMask_, GetLastError(), droppedExtraBit_);
        ApplyMask(eventMask_);
    }
    // Reads return at once with whatever the driver holds; a write gives up after 20 s.
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = MAXDWORD;
    timeouts.ReadTotalTimeoutMultiplier = 0;
    timeouts.ReadTotalTimeoutConstant = 0;
    timeouts.WriteTotalTimeoutMultiplier = 0;
    timeouts.WriteTotalTimeoutConstant = 20000;
    SetCommTimeouts(handle_.get(), &timeouts);
    SetEvent(acknowledge_.get());

    unsigned refusals = 0;
    while (!stopRequested_) {
        try {
            if (polling_) {
                if (!PollPass()) break;
            } else if (!EventPass(refusals)) {
                return;
            }
        } catch (...) {
            if (StopWithin(RetryDelay(++refusals))) break;
        }
    }
    SetEvent(acknowledge_.get());
}

bool TComPort::EventPass(unsigned& refusals) {
    // An event wait reports characters that arrive while it waits, not those already
    // queued: bytes that came before the wait was armed (at start, or after a mask
    // change) would sit unseen until more arrive. Take them first.
    Receive();
    Transfer& t = *event_;
    t.eventBits = 0;
    t.Start();
    if (WaitCommEvent(handle_.get(), &t.eventBits, &t.record)) {
        t.outstanding = false;
    } else {
        const DWORD error = GetLastError();
        if (error == ERROR_IO_PENDING) {
            const HANDLE waits[] = {t.done.get(), stop_.get()};
            const DWORD woke = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
            if (woke != WAIT_OBJECT_0) {
                CancelOwnTransfer(t, nullptr);
                return stopRequested_.load();  // the stop, or a wait that cannot work at all
            }
            t.outstanding = false;
            DWORD unused = 0;
            if (!GetOverlappedResult(handle_.get(), &t.record, &unused, FALSE)) {
                // A failed wait for a line event ends the event thread; output goes on.
                if (stopRequested_) SetEvent(acknowledge_.get());
                return false;
            }
        } else {
            t.outstanding = false;
            // Refused at once. ERROR_INVALID_PARAMETER drops 0x2000 once; other refusals
            // (pseudo-terminals and some USB adapters answer 50 to modem-status events)
            // fall back to the events every driver has. Repeated refusals wait, so
            // that a driver that refuses everything does not keep a core busy.
            ++eventRefusals_;
            const uint32_t next = MaskAfterRefusal(eventMask_, error, droppedExtraBit_);
            if (next != eventMask_) {
                ApplyMask(next);
                refusals = 0;
            } else {
                StopWithin(RetryDelay(++refusals) + 10);
            }
            return true;
        }
    }
    if (stopRequested_) return true;
    refusals = 0;
    if (t.eventBits & (EV_BREAK | EV_ERR)) UpdateErrors();
    if (t.eventBits & EV_RXCHAR) Receive();
    return true;
}

bool TComPort::PollPass() {
    // What an event would have reported: new line errors, and bytes waiting.
    if (receiveFull_)
        UpdateErrors();
    else
        Receive();
    return !StopWithin(kEventPollMs);
}

// Reads into the read transfer's own memory (copied into the ring by the caller), so
// that a read left outstanding never writes into the ring.
DWORD TComPort::ReadInto(uint8_t* buffer, DWORD length) {
    Transfer& t = *read_;
    length = std::min<DWORD>(length, static_cast<DWORD>(t.bytes.size()));
    DWORD got = 0;
    t.Start();
    if (ReadFile(handle_.get(), t.bytes.data(), length, &got, &t.record)) {
        DWORD done = 0;
        if (GetOverlappedResult(handle_.get(), &t.record, &done, FALSE)) got = done;
        t.outstanding = false;
    } else if (GetLastError() != ERROR_IO_PENDING) {
        t.outstanding = false;
        return 0;
    } else {
        const HANDLE waits[] = {t.done.get(), stop_.get()};
        if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) {
            CancelOwnTransfer(t, nullptr);
            return 0;  // the stop: what the cancelled read got is not needed any more
        }
        t.outstanding = false;
        if (!GetOverlappedResult(handle_.get(), &t.record, &got, FALSE)) got = 0;
    }
    got = std::min(got, length);
    std::copy_n(t.bytes.data(), got, buffer);
    return got;
}

void TComPort::Receive() {
    if (receiveFull_) return;
    UpdateErrors();
    size_t waiting;
    {
        rtl::LockGuard<rtl::CriticalSection> lock(*portLock_);
        waiting = status_.cbInQue;
    }
    if (waiting == 0) return;
    size_t head = rxHead_;
    const RxSpace space = ReceiveSpace(head, rxTail_, kReceiveRingSize);
    const size_t n = std::min(waiting, space.free);
    size_t total = 0;
    auto take = [&](size_t want) {
        const DWORD got = ReadInto(receiveRing_.data() + head, static_cast<DWORD>(want));
        head = (head + got) % kReceiveRingSize;
        rxHead_ = head;
        if (got) receiveFull_ = head == rxTail_;
        total += got;
    };
    take(space.contiguous);
    // The second read continues at the start of the ring, so only after the first one
    // filled the ring up to its end.
    if (n > space.contiguous && head == 0 && !receiveFull_) take(n - space.contiguous);
    DataReceived(static_cast<uint16_t>(std::min<size_t>(total, 0xFFFF)));
}

}  // namespace serial
