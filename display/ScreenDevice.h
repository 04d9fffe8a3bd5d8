// The screen device: a monitor that faces the buyer in place of a pole display. The
// two lines of 20 cells are drawn in a borderless window of its own on the monitor that
// cnf.ini names, always on top of the till's windows, never taking the focus, not in
// the taskbar, and closed only by the library.
//
// The window belongs to the thread that opens the device (the display thread), whose
// message loop paints it; every operation only changes what ScreenLayout's TScreenLines
// holds and asks for a repaint. A line that glides between two frames of a running
// line moves a few pixels at every tick of a frame timer that the owner runs while the
// device asks for it (`ticks`), and not at all while nothing moves.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "DisplayDevice.h"
#include "ScreenLayout.h"

namespace display {

// Class name of the screen window (tests and CdHost find it by this).
extern const wchar_t kScreenWindowClass[];
// The pace of a glide: 50 frames a second.
constexpr UINT kScreenFrameMs = 20;

struct ScreenOptions {
    // The monitor by number (1 the system's first); the last one when there is no such.
    int monitor = 2;
    // The window's size when it shares the only monitor with the till: it then sits in
    // that monitor's lower right corner. On a monitor of its own it fills the monitor.
    int windowWidth = 640;
    int windowHeight = 160;
    // Asked to start (true) or stop (false) calling Animate every kScreenFrameMs.
    std::function<void(bool)> ticks;
    // A warning for the log: the named monitor is not there.
    std::function<void(const std::string&)> warn;
};

// Draws the lines at `now` as the window shows them, into a device context of a client
// area of the given size. Tests draw the expected picture with it.
class TScreenPainter {
public:
    TScreenPainter(int width, int height);
    ~TScreenPainter();
    TScreenPainter(const TScreenPainter&) = delete;
    TScreenPainter& operator=(const TScreenPainter&) = delete;

    int Width() const { return width_; }
    int Height() const { return height_; }
    const screen::Layout& Grid() const { return layout_; }
    // Straight into `dc`, the ground first.
    void Paint(HDC dc, const screen::TScreenLines& lines, int32_t brightness, uint32_t now) const;

private:
    int width_, height_;
    screen::Layout layout_;
    HFONT font_ = nullptr;
    int letterWidth_ = 0;
};

// A 32-bit top-down bitmap selected into a memory device context: a picture of the
// screen to draw into or copy the window into, and to read back pixel by pixel.
class TScreenBitmap {
public:
    TScreenBitmap(int width, int height);
    ~TScreenBitmap();
    TScreenBitmap(const TScreenBitmap&) = delete;
    TScreenBitmap& operator=(const TScreenBitmap&) = delete;

    bool Valid() const { return dc_ && bitmap_; }
    int Width() const { return width_; }
    int Height() const { return height_; }
    HDC Dc() const { return dc_; }
    // The colour at (x, y) as 0xRRGGBB; the system's drawing must be flushed first
    // (GdiFlush) when it may still be queued.
    uint32_t At(int x, int y) const {
        return static_cast<const uint32_t*>(bits_)[static_cast<size_t>(y) * width_ + x] & 0xFFFFFF;
    }

private:
    int width_, height_;
    HDC dc_ = nullptr;
    HBITMAP bitmap_ = nullptr;
    HGDIOBJ old_ = nullptr;
    void* bits_ = nullptr;
};

// Opens the window on the calling thread. Raises rtl::EOSError when it cannot be made
// (no display).
std::unique_ptr<TDisplayDevice> OpenScreenDevice(ScreenOptions options);

// The area of each monitor, in the system's order.
std::vector<RECT> MonitorAreas();

}  // namespace display
