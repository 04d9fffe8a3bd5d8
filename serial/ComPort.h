// TComPort: a COM port that sends without making the caller wait for the line.
//
// PutBlock copies the bytes into a software transmit ring and returns; the writer
// thread hands each contiguous stretch of the ring to the system with one overlapped
// write. The event thread waits for line events, records line errors and collects
// incoming bytes into the receive ring. Both workers end through a stop event that
// every one of their waits includes, so closing never has to kill a thread that is
// merely waiting, and no failed system call makes a worker retry without pause.
//
// Closing gives the bytes already queued the writer's time limit to leave, so that the
// last command before a close reaches the device whole. Each worker cancels only its
// own transfers, from its own thread; a transfer whose completion was never seen keeps
// its record and memory, and the writer starts no new write on a record still in use.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Exceptions.h"
#include "SerialRings.h"
#include "Win32.h"
#include "WorkerThread.h"

namespace serial {

// Every failure a caller of TComPort sees is one of these; the message names the port.
using rtl::Exception;  // the declaring macro needs the base's own name
RTL_DECLARE_EXCEPTION(ESerialIO, Exception);
RTL_DECLARE_EXCEPTION(EOpenPortFail, ESerialIO);          // "Can't open COM%d"
RTL_DECLARE_EXCEPTION(ENotSupported, ESerialIO);          // queue sizes or line settings refused
RTL_DECLARE_EXCEPTION(EPortNotOpen, ESerialIO);           // "Port COM%d not open"
RTL_DECLARE_EXCEPTION(EOutputBufferTooSmall, ESerialIO);  // "Buffer too small for port COM%d"
RTL_DECLARE_EXCEPTION(EPutBlockFail, ESerialIO);          // "Output error for port COM%d"

// Keep values of SetParams: the setting stays as it is.
constexpr uint32_t kKeepBaudRate = 0;
constexpr uint8_t kKeepParity = 5;
constexpr uint8_t kKeepDataBits = 9;
constexpr uint8_t kKeepStopBits = 3;

constexpr size_t kReceiveRingSize = 8192;

// How the event thread learns of line events: through a pending event wait, or by
// asking the driver for its status at a short interval. Wine serves every pending
// event wait with a helper thread that ends without the loader's thread shutdown: the
// thread stays in the loader's list after it is gone, and the next module with
// thread-local data that the process loads (this library, when the host loads it
// again) crashes or hangs in the loader. The platform's choice polls under Wine only.
enum class EventSource { Platform, EventWaits, Polling };

// Told on the writer thread when the line stops taking writes (with the system's error
// code of the first write that failed) and when a write goes through again: once each
// per episode, however often the writer retries in between. Must not wait for the
// thread that closes the port.
using LineStateHandler = std::function<void(bool working, DWORD error)>;

// Told on the closing thread, before it happens, when Close ends a worker ("writer" or
// "event") by force because it did not stop within its time: the one place a thread of
// the library is killed, for the owner to record.
using ForcedEndHandler = std::function<void(const char* worker)>;

// Interval of the status queries when polling.
constexpr DWORD kEventPollMs = 50;

class TComPort {
public:
    // Opens the port at once unless comNumber is 0; an exception from Open leaves the
    // constructor with nothing held.
    explicit TComPort(uint16_t comNumber);
    // A derived class that overrides DataReceived must call Close in its own
    // destructor, so that the event thread stops before the derived part is gone.
    virtual ~TComPort();
    TComPort(const TComPort&) = delete;
    TComPort& operator=(const TComPort&) = delete;

    void Open();
    void Close();

    // Store the value; on an open port apply it at once, keeping the other settings.
    // Virtual so that a display can be tested against a recording port.
    virtual void SetBaudRate(uint32_t value);
    virtual void SetDataBits(uint8_t value);
    virtual void SetStopBits(uint8_t value);
    virtual void SetParity(uint8_t value);
    // Applies line settings to the open port; the kKeep values leave a setting alone.
    void SetParams(uint32_t baudRate, uint8_t parity, uint8_t dataBits, uint8_t stopBits);

    // Queues count bytes and returns count without waiting for the line. Raises
    // EPortNotOpen, or EOutputBufferTooSmall when the block does not fit into the free
    // space of the transmit ring (then nothing is queued). The count is a full size_t:
    // a block of 64 KiB or more is refused whole, never cut to its low 16 bits.
    virtual size_t PutBlock(const void* data, size_t count);
    virtual size_t PutString(const std::string& text);

    void CheckOpen() const;
    // ClearCommError into status, with its output-queue count replaced by the transmit
    // ring's pending count; returns the error bits, 0 when the query fails.
    uint32_t GetComStatus(COMSTAT& status);
    void UpdateErrors();

    // Called on the event thread after each pass of reading, with the number of bytes
    // taken into the receive ring in that pass.
    virtual void DataReceived(uint16_t count) {}

    // May be set while the port is open; takes effect from the next write.
    void SetLineStateHandler(LineStateHandler handler);
    // Set while no Close runs (the owner sets it once after creating the port).
    void SetForcedEndHandler(ForcedEndHandler handler) { forcedEndHandler_ = std::move(handler); }

    // Settings and state, for the owner and for diagnostics.
    uint16_t ComNumber() const { return comNumber_; }
    uint32_t BaudRate() const { return baudRate_; }
    uint8_t DataBits() const { return dataBits_; }
    uint8_t StopBits() const { return stopBits_; }
    uint8_t Parity() const { return parity_; }
    uint16_t OutputBufferSize() const { return outputBufferSize_; }
    uint16_t InputBufferSize() const { return inputBufferSize_; }
    bool IsOpen() const { return isOpen_; }
    HANDLE Handle() const { return handle_.get(); }
    const std::string& PortName() const { return portName_; }
    uint32_t LastErrors();
    int32_t BytesQueued() const { return bytesQueued_; }
    // Transmit ring indices, read under the port lock.
    size_t TxHead();
    size_t TxTail();
    size_t TxPending();
    // The event mask in use (0x21F9 until the driver refuses it).
    uint32_t EventMask() const { return eventMask_.load(); }
    // Event waits the driver refused at once, since Open.
    unsigned EventWaitRefusals() const { return eventRefusals_.load(); }
    // Whether this port's event thread polls (decided at Open).
    bool PollsForEvents() const { return polling_; }
    // The source of line events for ports opened from now on, process-wide.
    static void SetEventSource(EventSource source);
    // Bytes in the receive ring (nothing consumes them).
    size_t ReceivedCount() const { return rxHead_.load() + (receiveFull_.load() ? kReceiveRingSize : 0); }

    // The port's recursive lock: guards the transmit ring, the line settings and the
    // error state. Holding it keeps the writer from taking or retiring a chunk. A worker
    // ended by force while it held the lock leaves it behind: Close then puts a new lock
    // in its place, so a reference taken before a Close is not valid after it.
    rtl::CriticalSection& PortLock() { return *portLock_; }

    // Bytes that a Close dropped because the line did not take them in time (since the
    // port was created), and Closes that had to end a worker by force.
    size_t BytesDroppedAtClose() const { return droppedAtClose_.load(); }
    unsigned WorkersEndedByForce() const { return forcedEnds_.load(); }

private:
    enum class WriteOutcome { Written, Failed, Aborted, Stopped };
    struct Transfer;

    void WriterLoop();
    // Sends what the ring holds. Normally until the ring is empty, the abort or the
    // stop; when flushing (after the stop), until the ring is empty, the line stops
    // taking bytes, or the writer's time limit counted from flushStart has passed.
    void Drain(bool flushing, DWORD flushStart = 0);
    WriteOutcome WriteChunk(DWORD length, DWORD limitMs, bool stopEnds, DWORD& written);
    WriteOutcome AwaitWrite(DWORD limitMs, bool stopEnds, DWORD& written);
    void CancelOwnTransfer(Transfer& transfer, DWORD* written);
    // Tells the line-state handler when the outcome of a write starts or ends an episode
    // of failures.
    void NoteWrite(bool worked);
    void EventLoop();
    // Returns false when the event thread has to end.
    bool EventPass(unsigned& refusals);
    // Returns false when the stop came during the pause.
    bool PollPass();
    void Receive();
    DWORD ReadInto(uint8_t* buffer, DWORD length);
    bool ApplyMask(uint32_t mask);
    void StartWorkers();
    void StopWorkers();
    // Waits up to limitMs for the worker to end, then ends it by force; true when it
    // ended by itself.
    bool EndWorker(rtl::WorkerThread& thread, const char* name, DWORD limitMs);
    bool LockFreeWithin(DWORD limitMs);
    void ReplaceLockIfOwned();
    void ReleaseAll() noexcept;
    // The driver's status and error bits, queried without the port lock; 0 and an empty
    // record when the query fails.
    uint32_t QueryStatus(COMSTAT& status) const;
    void StartThread(rtl::WorkerThread& thread, void (TComPort::*loop)());
    // Raises E with the message made of format and the port number; with the name of
    // the system call that failed, also with the thread's last error.
    template <class E>
    [[noreturn]] void RaiseAs(const char* format, const char* failedCall = nullptr) const;
    // Waits on the stop event; true when the stop came first.
    bool StopWithin(DWORD milliseconds) const;

    // Configuration: written by the constructor and the setters (caller's thread).
    uint32_t baudRate_ = 5760;  // not 57600: the display's constructor sets 9600 at once
    uint16_t comNumber_;
    uint8_t dataBits_ = 8;
    uint8_t stopBits_ = 1;
    uint8_t parity_ = 0;
    uint16_t outputBufferSize_ = 4096;
    uint16_t inputBufferSize_ = 4096;

    // State set up by Open and released by Close (caller's thread), while no worker runs.
    rtl::UniqueFile handle_;
    std::string portName_;
    uint16_t inQueueSize_ = 0;
    uint16_t outQueueSize_ = 0;
    bool isOpen_ = false;
    int32_t bytesQueued_ = 0;  // caller's thread only
    rtl::UniqueHandle acknowledge_;  // auto-reset: a worker has started
    rtl::UniqueHandle dataReady_;    // auto-reset: set after every enqueue
    rtl::UniqueHandle abort_;        // auto-reset: ends the writer's current drain
    rtl::UniqueHandle stop_;         // manual-reset: the workers are to end
    // Started by Open and stopped by Close (caller's thread).
    rtl::WorkerThread writerThread_;
    rtl::WorkerThread eventThread_;
    ForcedEndHandler forcedEndHandler_;  // caller's thread
    std::atomic<bool> stopRequested_{false};  // written by the stopping thread, read by both workers
    DWORD writeTimeout_ = 60000;

    // Guarded by the port lock: the transmit ring, the line settings, the status record
    // and the error bits (PutBlock on the caller's thread, UpdateErrors on the event
    // thread). The lock is replaced only by Close, while no worker runs.
    std::unique_ptr<rtl::CriticalSection> portLock_ = std::make_unique<rtl::CriticalSection>();
    TxRing txRing_ GUARDED_BY(*portLock_);
    DCB lineSettings_ GUARDED_BY(*portLock_){};
    COMSTAT status_ GUARDED_BY(*portLock_){};
    uint32_t lastErrors_ GUARDED_BY(*portLock_) = 0;

    // The workers' transfers, made by Open: the writer's writes, the event thread's
    // reads and event waits. Each is used by its worker alone while the port is open.
    std::unique_ptr<Transfer> write_;
    std::unique_ptr<Transfer> read_;
    std::unique_ptr<Transfer> event_;
    // Writer thread only: the error of the last write that failed, and whether the
    // line is in an episode of failed writes.
    DWORD writeError_ = 0;
    bool lineFailing_ = false;
    LineStateHandler lineHandler_ GUARDED_BY(*portLock_);
    std::atomic<size_t> droppedAtClose_{0};
    std::atomic<unsigned> forcedEnds_{0};

    // Event thread only (the atomics are also read by diagnostics).
    bool polling_ = false;  // set by Open before the workers start
    std::atomic<uint32_t> eventMask_{kFullEventMask};
    bool droppedExtraBit_ = false;
    std::atomic<unsigned> eventRefusals_{0};
    std::vector<uint8_t> receiveRing_;
    std::atomic<size_t> rxHead_{0};
    size_t rxTail_ = 0;
    std::atomic<bool> receiveFull_{false};
};

}  // namespace serial
