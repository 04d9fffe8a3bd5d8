#include "ComPort.h"

#include <process.h>

#include <algorithm>
#include <mutex>

#include "Format.h"

namespace serial {

namespace {

constexpr unsigned kWorkerStackSize = 0x4000;
constexpr DWORD kStartAcknowledgeMs = 3000;
constexpr DWORD kStopLimitMs = 200;
constexpr DWORD kCancelLimitMs = 1000;
// Line errors kept in LastErrors: receive-queue overflow, overrun, parity, framing, break.
constexpr uint32_t kLineErrorBits = 0x1F;

rtl::UniqueHandle NewEvent(bool manualReset) {
    return rtl::UniqueHandle(CreateEventA(nullptr, manualReset, FALSE, nullptr));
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

TComPort::TComPort(uint16_t comNumber) : comNumber_(comNumber) {
    if (comNumber_ != 0) Open();
}

TComPort::~TComPort() { Close(); }

void TComPort::SetEventSource(EventSource source) { g_eventSource = source; }

template <class E>
void TComPort::RaiseAs(const char* format) const {
    throw E(rtl::Format(format, {static_cast<int>(comNumber_)}));
}

void TComPort::Open() {
    if (isOpen_) return;
    auto rollback = rtl::MakeScopeExit([this] { ReleaseAll(); });

    stopRequested_ = false;
    acknowledge_ = NewEvent(false);
    dataReady_ = NewEvent(false);
    writeDone_ = NewEvent(true);
    abort_ = NewEvent(false);
    stop_ = NewEvent(true);
    if (!acknowledge_ || !dataReady_ || !writeDone_ || !abort_ || !stop_) RaiseAs<EOpenPortFail>("Can't open COM%d");
    writeTimeout_ = 60000;

    // "\\.\COMn" rather than "COMn": only the device path form reaches COM10 and above.
    const std::string path = rtl::Format("\\\\.\\COM%d", {static_cast<int>(comNumber_)});
    handle_.reset(CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OVERLAPPED, nullptr));
    if (!handle_) RaiseAs<EOpenPortFail>("Can't open COM%d");
    readEvent_ = NewEvent(true);
    eventEvent_ = NewEvent(true);
    if (!readEvent_ || !eventEvent_) RaiseAs<EOpenPortFail>("Can't open COM%d");

    if (!SetupComm(handle_.get(), inputBufferSize_, outputBufferSize_))
        RaiseAs<ENotSupported>("Setup parameter not supported for COM%d");

    {
        std::lock_guard<rtl::CriticalSection> lock(portLock_);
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
    readEvent_.reset();
    eventEvent_.reset();
    acknowledge_.reset();
    dataReady_.reset();
    writeDone_.reset();
    abort_.reset();
    stop_.reset();
    {
        std::lock_guard<rtl::CriticalSection> lock(portLock_);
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
    std::lock_guard<rtl::CriticalSection> lock(portLock_);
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
    if (!SetCommState(handle_.get(), &lineSettings_)) RaiseAs<ENotSupported>("Parameter not supported for COM%d");
}

void TComPort::CheckOpen() const {
    if (!isOpen_) RaiseAs<EPortNotOpen>("Port COM%d not open");
}

size_t TComPort::PutBlock(const void* data, size_t count) {
    CheckOpen();
    if (count == 0) return 0;
    std::lock_guard<rtl::CriticalSection> lock(portLock_);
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

uint32_t TComPort::GetComStatus(COMSTAT& status) {
    std::lock_guard<rtl::CriticalSection> lock(portLock_);
    DWORD errors = 0;
    if (!handle_ || !ClearCommError(handle_.get(), &errors, &status)) {
        status = COMSTAT{};
        errors = 0;
    }
    status.cbOutQue = static_cast<DWORD>(txRing_.Pending());
    return errors;
}

void TComPort::UpdateErrors() {
    std::lock_guard<rtl::CriticalSection> lock(portLock_);
    lastErrors_ |= GetComStatus(status_) & kLineErrorBits;
}

uint32_t TComPort::LastErrors() {
    std::lock_guard<rtl::CriticalSection> lock(portLock_);
    return lastErrors_;
}

size_t TComPort::TxHead() {
    std::lock_guard<rtl::CriticalSection> lock(portLock_);
    return txRing_.Head();
}

size_t TComPort::TxTail() {
    std::lock_guard<rtl::CriticalSection> lock(portLock_);
    return txRing_.Tail();
}

size_t TComPort::TxPending() {
    std::lock_guard<rtl::CriticalSection> lock(portLock_);
    return txRing_.Pending();
}

bool TComPort::StopWithin(DWORD milliseconds) const {
    return WaitForSingleObject(stop_.get(), milliseconds) == WAIT_OBJECT_0;
}

// ---- workers -------------------------------------------------------------------

rtl::UniqueHandle TComPort::StartThread(unsigned(__stdcall* entry)(void*)) {
    unsigned id = 0;
    rtl::UniqueHandle thread(reinterpret_cast<HANDLE>(_beginthreadex(nullptr, kWorkerStackSize, entry, this, 0, &id)));
    if (!thread) RaiseAs<EOpenPortFail>("Can't open COM%d");
    // A worker that does not acknowledge in time is not an error: Open goes on.
    WaitForSingleObject(acknowledge_.get(), kStartAcknowledgeMs);
    SetThreadPriority(thread.get(), THREAD_PRIORITY_HIGHEST);
    return thread;
}

void TComPort::StartWorkers() {
    std::lock_guard<rtl::CriticalSection> lock(portLock_);
    stopRequested_ = false;
    ResetEvent(stop_.get());
    eventThread_ = StartThread(&TComPort::EventEntry);
    writerThread_ = StartThread(&TComPort::WriterEntry);
}

// The lock is not held while waiting: a writer that is recording its progress, or the
// event thread refreshing the error bits, finishes its step and then sees the stop.
void TComPort::StopWorkers() {
    if (!writerThread_ && !eventThread_) return;
    stopRequested_ = true;
    if (stop_) SetEvent(stop_.get());
    if (dataReady_) SetEvent(dataReady_.get());
    if (handle_) SetCommMask(handle_.get(), 0);  // completes a pending event wait
    for (rtl::UniqueHandle* thread : {&writerThread_, &eventThread_}) {
        if (!*thread) continue;
        if (WaitForSingleObject(thread->get(), kStopLimitMs) != WAIT_OBJECT_0) {
            TerminateThread(thread->get(), 1);
            WaitForSingleObject(thread->get(), kCancelLimitMs);
        }
        thread->reset();
    }
}

unsigned __stdcall TComPort::WriterEntry(void* self) {
    static_cast<TComPort*>(self)->WriterLoop();
    return 0;
}

unsigned __stdcall TComPort::EventEntry(void* self) {
    static_cast<TComPort*>(self)->EventLoop();
    return 0;
}

void TComPort::WriterLoop() {
    writeOverlapped_ = OVERLAPPED{};
    writeOverlapped_.hEvent = writeDone_.get();
    SetEvent(acknowledge_.get());
    const HANDLE waits[] = {dataReady_.get(), abort_.get(), stop_.get()};
    unsigned failures = 0;
    while (!stopRequested_) {
        try {
            const DWORD woke = WaitForMultipleObjects(3, waits, FALSE, INFINITE);
            if (stopRequested_) break;
            if (woke == WAIT_OBJECT_0) {
                Drain();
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
    SetEvent(acknowledge_.get());
}

void TComPort::Drain() {
    unsigned failures = 0;
    while (!stopRequested_) {
        TxRing::Chunk chunk;
        {
            std::lock_guard<rtl::CriticalSection> lock(portLock_);
            if (txRing_.Empty()) return;
            chunk = txRing_.NextChunk();
        }
        // The ring is not reallocated while the writer runs, so the chunk's bytes stay
        // where they are after the lock is released.
        DWORD written = 0;
        const WriteOutcome outcome = WriteChunk(txRing_.Data() + chunk.offset, static_cast<DWORD>(chunk.length), written);
        if (written > 0) {
            // Only what reached the system leaves the ring; the rest of a chunk that ran
            // into the write time-out is written again rather than dropped.
            std::lock_guard<rtl::CriticalSection> lock(portLock_);
            txRing_.Consume(std::min<size_t>(written, chunk.length));
        }
        switch (outcome) {
        case WriteOutcome::Written:
            if (written > 0) {
                failures = 0;
                continue;
            }
            break;
        case WriteOutcome::Failed:
            break;
        case WriteOutcome::Aborted:
            SetEvent(acknowledge_.get());
            return;
        case WriteOutcome::Stopped:
            return;
        }
        // A line that refuses every write (a pulled adapter, a closed terminal) must not
        // keep a core busy: pause, growing up to a second, until the stop or success.
        if (StopWithin(RetryDelay(++failures))) return;
    }
}

TComPort::WriteOutcome TComPort::WriteChunk(const uint8_t* data, DWORD length, DWORD& written) {
    written = 0;
    ResetEvent(writeDone_.get());
    writeOverlapped_.Internal = writeOverlapped_.InternalHigh = 0;
    writeOverlapped_.Offset = writeOverlapped_.OffsetHigh = 0;
    if (WriteFile(handle_.get(), data, length, &written, &writeOverlapped_)) {
        // Completed at once; the count from the record is the reliable one for an
        // overlapped handle.
        DWORD done = 0;
        if (GetOverlappedResult(handle_.get(), &writeOverlapped_, &done, FALSE)) written = done;
        return WriteOutcome::Written;
    }
    if (GetLastError() != ERROR_IO_PENDING) return WriteOutcome::Failed;

    const HANDLE waits[] = {writeDone_.get(), abort_.get(), stop_.get()};
    const DWORD woke = WaitForMultipleObjects(3, waits, FALSE, writeTimeout_);
    if (woke == WAIT_OBJECT_0) {
        const bool ok = GetOverlappedResult(handle_.get(), &writeOverlapped_, &written, FALSE);
        return ok ? WriteOutcome::Written : WriteOutcome::Failed;
    }
    // Abort, stop or time-out with the write still outstanding: cancel it and wait for
    // the cancellation, so that the overlapped record is free before it is used again.
    CancelIoEx(handle_.get(), &writeOverlapped_);
    if (WaitForSingleObject(writeDone_.get(), kCancelLimitMs) == WAIT_OBJECT_0)
        GetOverlappedResult(handle_.get(), &writeOverlapped_, &written, FALSE);
    if (woke == WAIT_OBJECT_0 + 1) return WriteOutcome::Aborted;
    if (woke == WAIT_OBJECT_0 + 2) return WriteOutcome::Stopped;
    return WriteOutcome::Failed;
}

bool TComPort::ApplyMask(uint32_t mask) {
    eventMask_ = mask;
    return SetCommMask(handle_.get(), mask) != FALSE;
}

void TComPort::EventLoop() {
    eventOverlapped_ = OVERLAPPED{};
    eventOverlapped_.hEvent = eventEvent_.get();
    readOverlapped_ = OVERLAPPED{};
    readOverlapped_.hEvent = readEvent_.get();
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
    eventResult_ = 0;
    ResetEvent(eventEvent_.get());
    if (!WaitCommEvent(handle_.get(), &eventResult_, &eventOverlapped_)) {
        const DWORD error = GetLastError();
        if (error == ERROR_IO_PENDING) {
            const HANDLE waits[] = {eventEvent_.get(), stop_.get()};
            const DWORD woke = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
            if (woke != WAIT_OBJECT_0) {
                CancelIoEx(handle_.get(), &eventOverlapped_);
                WaitForSingleObject(eventEvent_.get(), kCancelLimitMs);
                return stopRequested_.load();  // the stop, or a wait that cannot work at all
            }
            DWORD unused = 0;
            if (!GetOverlappedResult(handle_.get(), &eventOverlapped_, &unused, FALSE)) {
                // A failed wait for a line event ends the event thread; output goes on.
                if (stopRequested_) SetEvent(acknowledge_.get());
                return false;
            }
            ResetEvent(eventEvent_.get());
        } else {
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
    if (eventResult_ & (EV_BREAK | EV_ERR)) UpdateErrors();
    if (eventResult_ & EV_RXCHAR) Receive();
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

DWORD TComPort::ReadInto(uint8_t* buffer, DWORD length) {
    DWORD got = 0;
    ResetEvent(readEvent_.get());
    if (ReadFile(handle_.get(), buffer, length, &got, &readOverlapped_)) {
        DWORD done = 0;
        if (GetOverlappedResult(handle_.get(), &readOverlapped_, &done, FALSE)) got = done;
        return got;
    }
    if (GetLastError() != ERROR_IO_PENDING) return 0;
    const HANDLE waits[] = {readEvent_.get(), stop_.get()};
    if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) {
        CancelIoEx(handle_.get(), &readOverlapped_);
        WaitForSingleObject(readEvent_.get(), kCancelLimitMs);
        return 0;
    }
    if (!GetOverlappedResult(handle_.get(), &readOverlapped_, &got, FALSE)) got = 0;
    ResetEvent(readEvent_.get());
    return got;
}

void TComPort::Receive() {
    if (receiveFull_) return;
    UpdateErrors();
    size_t waiting;
    {
        std::lock_guard<rtl::CriticalSection> lock(portLock_);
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
