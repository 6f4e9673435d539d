// The display library core: driver detection and modes, the display device's frames, and
// the window binding that follows activation.
#include "display/display_core.h"

#include <cstring>
#include <mutex>
#include <new>

#include "display/video_geometry.h"
#include "display/window_system.h"
#include "platform/gdi/panel_screen.h"
#include "platform/kernel/fault_forwarding.h"
#include "platform/kernel/fault_guard.h"
#include "platform/user/messages.h"
#include "platform/user/window_manager.h"
#include "platform/kernel/system_info.h"

namespace display {

namespace {

// ---- The window system the runtime installs ----

bool real_is_window(HWND window) { return IsWindow(window) != FALSE; }
// Swaps in the new procedure and returns the one it replaced. The old 32-bit value is
// zero-extended back into a pointer, so a zero result from SetWindowLongW comes back as null, and
// subclass treats null as a failed replace.
WindowProcedure real_replace_procedure(HWND window, WindowProcedure procedure) {
    // Window procedures are 32-bit addresses on this device.
    LONG previous = SetWindowLongW(window, GWL_WNDPROC, LONG(reinterpret_cast<uintptr_t>(procedure)));
    return reinterpret_cast<WindowProcedure>(uintptr_t(uint32_t(previous)));
}
intptr_t real_call_procedure(WindowProcedure procedure, HWND window, uint32_t message, uintptr_t wparam,
                             intptr_t lparam) {
    return CallWindowProcW(procedure, window, message, wparam, lparam);
}
intptr_t real_default_procedure(HWND window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
    return DefWindowProcW(window, message, wparam, lparam);
}
HWND real_find_window(const char16_t* class_name) { return FindWindowW(class_name, nullptr); }
bool real_show_window(HWND window, int32_t command) { return ShowWindow(window, command) != FALSE; }

// The entries are listed in WindowSystem's member order. set_window_system installs another table
// and use_platform_window_system puts this one back. Every window call in both files goes through
// window_system(), so an installed table reaches all of them.
const WindowSystem platform_window_system{real_is_window,        real_replace_procedure, real_call_procedure,
                                          real_default_procedure, real_find_window,       real_show_window};
WindowSystem installed_window_system = platform_window_system;

// ---- Detection ----

VideoDetect detected{};
// video_detect sets this flag before detection runs, so a call made while detection is still
// running gets the half-built record instead of starting detection again.
bool detection_built = false;

using DetectFunction = bool (*)(VideoDescriptor*);

// Runs one driver's detection on a copy of the screen's record; a hit becomes both the
// driver's own record and the screen's.
bool try_detect(VideoDetect& d, int32_t id, DetectFunction detect) {
    // The record starts as a copy of the screen, so each driver sees what earlier hits wrote.
    // MediaQDriver::Detect, for one, reads the address and pitch found before it. On a miss,
    // d.screen stays as it was even if detect wrote into the copy.
    VideoDescriptor record = d.screen;
    if (!detect(&record)) return false;
    d.screen = record;
    d.records[id] = record;
    // At most five ids are listed. A later hit still updates screen and records[id], but
    // InitializeDriver never tries it, because it walks only this list, from the last entry back.
    if (d.driver_count < 5) d.drivers[d.driver_count++] = id;
    return true;
}

bool detect_strongarm(VideoDescriptor* record) { return StrongARMDriver::Detect(record); }
bool detect_xscale(VideoDescriptor* record) { return XScaleDriver::Detect(record); }

// GDI detection always runs first, and its screen record (depth, size, address) steers what
// follows. Each later probe runs only while no earlier hit has set stopped.
void detect_drivers(VideoDetect& d) {
    display_log("VideoDetect::DetectDrivers()");
    try_detect(d, driver_gdi, GDIDriver::Detect);
    bool stopped = false;
    // Only a 16-bit screen gets the frame-buffer escapes. The OS version decides which pair is
    // tried.
    if (d.screen.bits_per_pixel == 16) {
        OSVERSIONINFOW version{};
        version.dwOSVersionInfoSize = sizeof(version);
        // If the version can't be read, newer stays true and the raw frame buffer path is taken.
        bool newer = true;
        if (GetVersionExW(&version)) {
            display_log("VideoDetect: OS Version is %d.%d", version.dwMajorVersion, version.dwMinorVersion);
            // Versions up to 4.20 count as older. 4.20 gives newer false, while 4.21 and 5.0 give
            // true.
            newer = !(version.dwMajorVersion < 4 || (version.dwMajorVersion == 4 && version.dwMinorVersion <= 20));
        } else {
            display_log("VideoDetect: Couldn't retrive OS version info");
        }
        if (!newer) {
            bool found = try_detect(d, driver_gapi, GapiDriver::Detect);
            // DriverDirect is tried only when GAPI found nothing and the gx entry points are not
            // loaded.
            if (!found && !gx_entry_points()->loaded()) found = try_detect(d, driver_direct, DriverDirect::Detect);
            // Only a hit with swap_effect 2 ends detection here. Any other hit still lets the
            // processor and chip probes run and overwrite d.screen.
            if (found && d.screen.swap_effect == 2) stopped = true;
        } else {
            stopped = try_detect(d, driver_vga, DriverVGA::Detect);
        }
    }
    if (!stopped) {
        // A result of 1 selects the StrongARM controller probe and 2 the XScale one. Any other
        // value skips both.
        int32_t processor = processor_probe();
        if (processor == 1) stopped = try_detect(d, driver_strongarm, detect_strongarm);
        else if (processor == 2) stopped = try_detect(d, driver_xscale, detect_xscale);
    }
    if (!stopped) stopped = try_detect(d, driver_imageon, Imageon100Driver::Detect);
    // This is the last probe, so its result is not kept. Its check relies on the address an
    // earlier hit left in d.screen.
    if (!stopped) try_detect(d, driver_mediaq, MediaQDriver::Detect);
    // video_detect seeds orientation with 4. If no driver set one, it becomes 0 here, so
    // list_modes works from an orientation between 0 and 3.
    if (d.screen.orientation == 4) d.screen.orientation = 0;
}

// Mode 0 is always the detected screen. When both sides are multiples of 16, all four orientations
// are listed, with sides swapped for each odd step. For example, 240x320 at orientation 1 gives
// 240x320/1, 320x240/2, 240x320/3 and 320x240/0.
void list_modes(VideoDetect& d) {
    int32_t w = d.screen.width, h = d.screen.height, o = d.screen.orientation;
    d.modes[0] = VideoMode{w, h, o};
    d.mode_count = 1;
    if (w % 16 == 0 && h % 16 == 0) {
        d.modes[1] = VideoMode{h, w, (o + 1) & 3};
        d.modes[2] = VideoMode{w, h, (o + 2) & 3};
        d.modes[3] = VideoMode{h, w, (o + 3) & 3};
        d.mode_count = 4;
    } else if (o == 2) {
        // Otherwise, orientation 2 adds the same size at 0, and 1 or 3 add the swapped size at 0.
        // A screen at orientation 0 keeps one mode.
        d.modes[d.mode_count++] = VideoMode{w, h, 0};
    } else if (o == 1 || o == 3) {
        d.modes[d.mode_count++] = VideoMode{h, w, 0};
    }
}

// ---- Window binding ----

struct BoundWindow {
    HWND window;
    // This is the procedure replaced at subclassing. Every message is passed on to it, and it is
    // put back on WM_DESTROY or in unsubclass.
    WindowProcedure previous;
    DisplayDevice* device;
};
// The window's thread dispatches its messages while another thread may make or destroy
// the display: the table, and each use of a bound device, hold this lock, so a device is
// bound only once it is whole and no message uses it after it is unbound. Recursive: a
// device's answer may send the window another message.
std::recursive_mutex binding_lock;
// The table is kept dense: entries 0 to bound_count-1 are live, and unbind fills a hole with the
// last entry.
BoundWindow bound_windows[16];
int32_t bound_count = 0;

BoundWindow* find_bound(HWND window) {
    for (int32_t i = 0; i < bound_count; ++i)
        if (bound_windows[i].window == window) return &bound_windows[i];
    return nullptr;
}

// Moves the last entry into the freed slot. After this call the pointer may refer to a different
// window's binding, so callers must not read through it again.
void unbind(BoundWindow* entry) {
    *entry = bound_windows[--bound_count];
}

// Every message of a subclassed window passes here. The binding is looked up under the lock, and
// activation and paint reach the device. The lock is released before the message goes on to the
// previous procedure, so other threads are not held up while that procedure runs.
intptr_t display_window_procedure(HWND window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
    const WindowSystem& windows = window_system();
    std::unique_lock hold(binding_lock);
    BoundWindow* entry = find_bound(window);
    // A window that is not in the table, for example one unbound while a message was on its way,
    // gets default handling.
    if (entry == nullptr) {
        hold.unlock();
        return windows.default_procedure(window, message, wparam, lparam);
    }
    // previous is copied out before the switch, because WM_DESTROY's unbind may overwrite *entry
    // with another window's binding.
    WindowProcedure previous = entry->previous;
    switch (message) {
        case WM_DESTROY:
            // Destruction restores the window's own procedure and drops the binding, so no later
            // message reaches the device.
            windows.replace_procedure(window, previous);
            unbind(entry);
            break;
        case WM_ACTIVATE:
            // A nonzero low word of wparam means the window is being activated, so the device
            // resumes. Zero makes it suspend.
            if ((wparam & 0xFFFF) != 0) entry->device->Resume(0);
            else entry->device->Suspend(0);
            break;
        case WM_PAINT:
            entry->device->Invalidate(0, 0);
            break;
        default:
            break;
    }
    hold.unlock();
    return windows.call_procedure(previous, window, message, wparam, lparam);
}

// A window is subclassed once: a display made on a window that has one takes over its
// binding, since subclassing it again would make this procedure its own previous one.
bool subclass(HWND window, DisplayDevice* device) {
    std::lock_guard hold(binding_lock);
    if (BoundWindow* entry = find_bound(window)) {
        entry->device = device;
        return true;
    }
    // When the table is full, a new window is refused and WindowDisplay::Init fails.
    if (bound_count >= 16) return false;
    WindowProcedure previous = window_system().replace_procedure(window, display_window_procedure);
    // A null previous procedure is taken as a failed replace, so no binding is recorded.
    if (previous == nullptr) return false;
    bound_windows[bound_count++] = BoundWindow{window, previous, device};
    return true;
}

// Only the display that holds the binding gives it back: one it was taken from leaves it.
void unsubclass(HWND window, const DisplayDevice* device) {
    std::lock_guard hold(binding_lock);
    BoundWindow* entry = find_bound(window);
    if (entry == nullptr || entry->device != device) return;
    window_system().replace_procedure(window, entry->previous);
    unbind(entry);
}

// ---- The shell's full-screen call ----

using FullScreenFn = BOOL (*)(HWND window, DWORD flags);

// Used when SHFullScreen is missing. It only shows or hides the task bar window: bit 0x1 shows it
// and 0x2 hides it. If both bits are set the bar ends up hidden, because the hide runs last. It
// reports success even when the task bar is not found.
BOOL full_screen_substitute(HWND, DWORD flags) {
    HWND task_bar = window_system().find_window(u"HHTaskBar");
    if (task_bar != nullptr) {
        if (flags & 0x1) window_system().show_window(task_bar, 5);  // SW_SHOW
        if (flags & 0x2) window_system().show_window(task_bar, 0);  // SW_HIDE
    }
    return 1;
}

// Looked up once; the library is freed at exit.
FullScreenFn full_screen() {
    static DynamicLibrary shell(u"aygshell.dll");
    static FullScreenFn function = [] {
        auto found = reinterpret_cast<FullScreenFn>(shell.lookup("SHFullScreen"));
        // A missing export falls back to full_screen_substitute, so callers never receive null.
        return found != nullptr ? found : full_screen_substitute;
    }();
    return function;
}

// ---- The handle the Canvas holds ----

class DisplayHandle final : public Display {
 public:
    // Takes ownership of the device. Deleting the handle deletes the WindowDisplay, whose
    // destructor gives back the window binding.
    explicit DisplayHandle(WindowDisplay* device) : device_(device) {}
    ~DisplayHandle() override { delete device_; }
    bool BeginScene() override { return device_->BeginScene(); }
    PixelBuffer* GetBackBuffer() override { return device_->GetBackBuffer(); }
    DisplayParameters GetParameters() override { return device_->parameters; }
    void Update(const Rect* rect) override { device_->Update(rect); }
    bool Swap(uint32_t flags) override { return device_->Swap(flags); }

 private:
    WindowDisplay* device_;
};

}  // namespace

void set_window_system(const WindowSystem& system) { installed_window_system = system; }
void use_platform_window_system() { installed_window_system = platform_window_system; }
const WindowSystem& window_system() { return installed_window_system; }

// Built on the first call. The record is zeroed, orientation is set to 4 to mark it as not yet
// detected, and then drivers and modes are filled in. Later calls return the same record until
// reset_video_detect clears it.
const VideoDetect& video_detect() {
    if (!detection_built) {
        detection_built = true;
        std::memset(&detected, 0, sizeof(detected));
        detected.screen.orientation = 4;
        detect_drivers(detected);
        list_modes(detected);
    }
    return detected;
}

int32_t display_mode_count() { return video_detect().mode_count; }

bool display_mode(int32_t index, VideoMode* mode) {
    const VideoDetect& d = video_detect();
    // A null output or an index outside 0 to mode_count-1 fails without writing anything.
    if (mode == nullptr || index < 0 || index >= d.mode_count) return false;
    *mode = d.modes[index];
    return true;
}

// The next video_detect then probes the hardware again from scratch.
void reset_video_detect() {
    detection_built = false;
    std::memset(&detected, 0, sizeof(detected));
    reset_driver_probes();
    reset_device_services();
}

// ---- DisplayDevice ----

void DisplayDevice::Resume(int32_t arg) {
    // The cached frame is dropped on both resume and suspend, so the next BeginScene asks the
    // driver for a fresh one.
    active = 1;
    frame = nullptr;
    driver->Resume(arg);
}

void DisplayDevice::Suspend(int32_t arg) {
    driver->Suspend(arg);
    active = 0;
    frame = nullptr;
}

void DisplayDevice::Invalidate(int32_t a, int32_t b) { driver->Invalidate(a, b); }

DisplayDevice::~DisplayDevice() {
    delete back_buffer;
    delete driver;
}

// Fails if a driver already exists. parameters first takes the request; width, height and
// orientation are then replaced by what the driver delivers. A requested orientation from 0 to 3
// that differs from the driver's wraps the driver in a RotationDriver, while 4 accepts the
// driver's own orientation.
bool DisplayDevice::Init(const DisplayParameters* requested) {
    if (driver != nullptr) return false;
    parameters = *requested;
    driver = InitializeDriver(requested);
    if (driver == nullptr) return false;
    if (requested->orientation < 4 && requested->orientation != driver->descriptor.orientation) {
        VideoDescriptor inner = driver->descriptor;
        auto* turned = new (std::nothrow) RotationDriver(driver);
        if (turned == nullptr) return false;  // the plain driver stays to be destroyed
        driver = turned;
        if (!turned->Initialize(window, requested, &inner)) {
            delete turned;
            driver = nullptr;
            return false;
        }
    }
    parameters.width = driver->descriptor.width;
    parameters.height = driver->descriptor.height;
    parameters.orientation = driver->descriptor.orientation;
    // A back buffer is made when the driver has no swap effect (0), or when the caller asked for 2
    // and the driver can't give it. The device then reports 2, and Swap copies the buffer into the
    // frame. Otherwise the driver's own effect is reported.
    if (driver->descriptor.swap_effect == 0 || (requested->swap_effect == 2 && driver->descriptor.swap_effect != 2)) {
        back_buffer = pixel_buffer_create(uint32_t(parameters.width), uint32_t(parameters.height));
        if (back_buffer == nullptr) return false;
        parameters.swap_effect = 2;
    } else {
        parameters.swap_effect = driver->descriptor.swap_effect;
    }
    frame = nullptr;
    // A null rect makes the whole screen the first update rectangle.
    Update(nullptr);
    return true;
}

bool DisplayDevice::BeginScene() {
    if (!active) return false;
    // The driver's frame is fetched once per scene, and repeat calls before Swap reuse it. A null
    // from BeginDraw makes the scene fail.
    if (frame == nullptr) frame = driver->BeginDraw();
    return frame != nullptr;
}

PixelBuffer* DisplayDevice::GetBackBuffer() const {
    if (frame == nullptr) return nullptr;
    // With a back buffer the caller draws there and Swap copies it into the frame. Without one,
    // the caller draws straight into the driver's frame.
    return back_buffer != nullptr ? back_buffer : frame;
}

// Clamps rect to the screen and hands that exact rectangle to the driver. It then widens the
// rectangle to even edges for the device's own copy in Swap: left 3, right 7 becomes 2 to 8. A
// null rect means the whole screen, and a clamp that comes out empty becomes 0,0,0,0.
void DisplayDevice::Update(const Rect* rect) {
    int32_t width = driver->descriptor.width, height = driver->descriptor.height;
    Rect r{0, 0, width, height};
    if (rect != nullptr) {
        r = Rect{rect->left > 0 ? rect->left : 0, rect->top > 0 ? rect->top : 0,
                 rect->right < width ? rect->right : width, rect->bottom < height ? rect->bottom : height};
        if (r.empty()) r = Rect{0, 0, 0, 0};
    }
    driver->SetUpdateRect(r);
    r.left &= ~1;
    r.top &= ~1;
    r.right = (r.right + 1) & ~1;
    r.bottom = (r.bottom + 1) & ~1;
    // Even edges, but on a screen of odd size never past its last pixel.
    if (r.right > width) r.right = width;
    if (r.bottom > height) r.bottom = height;
    update_rect = r;
    // Set when the rectangle's width at 2 bytes per pixel equals the pitch, so Swap can copy all
    // its rows in one block. For example, 240 pixels against a pitch of 480 gives 1.
    full_rows = (r.right - r.left) * 2 == driver->descriptor.pitch ? 1 : 0;
}

bool DisplayDevice::Swap(uint32_t flags) {
    // There is nothing to present before BeginScene has succeeded, or while the device is
    // suspended.
    if (frame == nullptr || !active) return false;
    if (back_buffer != nullptr) {
        // Flag bit 1 waits for the driver's sync before the copy starts.
        if (flags & 1) driver->WaitSync();
        const Rect& r = update_rect;
        if (!r.empty()) {
            // One block only when the rows of both buffers lie the same distance apart.
            if (full_rows && back_buffer->pitch == frame->pitch) {
                std::memcpy(frame->row(r.top), back_buffer->row(r.top), size_t(r.bottom - r.top) * frame->pitch);
            } else {
                // Otherwise the copy goes row by row, 2 bytes per pixel from the left edge.
                size_t bytes = size_t(r.right - r.left) * 2;
                for (int32_t y = r.top; y < r.bottom; ++y) std::memcpy(frame->at(r.left, y), back_buffer->at(r.left, y), bytes);
            }
        }
    }
    // EndDraw runs whether or not there is a back buffer. Clearing frame makes the next BeginScene
    // call BeginDraw again.
    driver->EndDraw(flags);
    // on_panel is set by InitializeDriver for every driver except GDI.
    if (on_panel) platform::show_display_panel();
    frame = nullptr;
    return true;
}

// ---- WindowDisplay ----

WindowDisplay::~WindowDisplay() {
    // Keys are given back first. The window is unbound only if it still exists, and unsubclass
    // acts only if this device holds the binding. The base destructor then frees the driver and
    // the back buffer.
    core_dll_entry_points()->all_keys(FALSE);
    if (window_system().is_window(window)) unsubclass(window, this);
}

void WindowDisplay::Resume(int32_t arg) {
    // 0x2A has bit 0x2 set, so with full_screen_substitute the task bar is hidden on resume.
    // Suspend's 0x15 has bit 0x1 set and shows it again.
    full_screen()(window, 0x2A);
    DisplayDevice::Resume(arg);
}

void WindowDisplay::Suspend(int32_t arg) {
    full_screen()(window, 0x15);
    DisplayDevice::Suspend(arg);
}

bool WindowDisplay::Init(const DisplayParameters* requested) {
    // A window that no longer exists fails before any driver is built.
    if (!window_system().is_window(window)) return false;
    // Bound once whole: the window's messages reach the driver as soon as it is bound.
    if (!DisplayDevice::Init(requested)) return false;
    // If the binding table is full, Init fails with the driver already built. The caller's delete
    // of the handle then frees it.
    if (!subclass(window, this)) return false;
    // This is undone by the all_keys(FALSE) in the destructor.
    core_dll_entry_points()->all_keys(TRUE);
    full_screen()(window, 0x2A);
    return true;
}

// Refuses a requested orientation that no listed mode offers, with 4 accepted as any orientation.
// It then tries the detected drivers from the last listed back, each Initialize under a fault
// guard. The first that succeeds is returned, and each one that fails is deleted.
VideoDriver* WindowDisplay::InitializeDriver(const DisplayParameters* requested) {
    set_display_window(window);
    const VideoDetect& d = video_detect();
    bool orientation_offered = requested->orientation == 4;
    for (int32_t i = 0; i < d.mode_count; ++i)
        if (d.modes[i].orientation == requested->orientation) orientation_offered = true;
    if (!orientation_offered) return nullptr;
    for (int32_t i = d.driver_count - 1; i >= 0; --i) {
        int32_t id = d.drivers[i];
        // Ids outside 1 to 8 are skipped. volatile keeps candidate and ready in memory across the
        // guarded call, so they can still be read if a fault returns control here.
        VideoDriver* volatile candidate = id >= 1 && id <= 8 ? CreateDriver(id) : nullptr;
        if (candidate == nullptr) continue;
        display_log("Initializing video driver...");
        volatile bool ready = false;
        platform::FaultGuard guard;
        if (FAULT_GUARD_ENTER(guard)) {
            ready = candidate->Initialize(window, requested, &d.records[id]);
            platform::fault_guard_leave(&guard);
        } else {
            display_log("*** CAUGHT EXCEPTION ***");
        }
        if (ready) {
            display_log("Driver initialized!");
            // Every driver except GDI makes Swap call show_display_panel after each frame.
            on_panel = id != driver_gdi;
            return candidate;
        }
        display_log(" Failed to initialize driver");
        delete candidate;
    }
    return nullptr;
}

// Builds a WindowDisplay and its handle, then runs Init under a fault guard. On success, the
// parameters the device settled on are written back into *parameters. A swap_effect of 0 is
// changed to 1 in the caller's struct before anything else.
Display* create_window_display(HWND window, DisplayParameters* parameters) {
    display_log("Vantrel (Version 1.0.1)");
    display_log("Display::Create( hwnd = %08X, W:%d, H:%d, O:%d, S:%d )", window, parameters->width,
                parameters->height, parameters->orientation, parameters->swap_effect);
    if (parameters->swap_effect == 0) {
        display_log("Swap effect forced to SWAP_DISCARD");
        parameters->swap_effect = 1;
    }
    auto* device = new (std::nothrow) WindowDisplay(window);
    if (device == nullptr) return nullptr;
    // The handle exists before Init, so every failure path below has one object to delete.
    auto* handle = new (std::nothrow) DisplayHandle(device);
    if (handle == nullptr) {
        delete device;
        return nullptr;
    }
    display_log("Initializing display...");
    volatile bool ready = false;
    platform::FaultGuard guard;
    if (FAULT_GUARD_ENTER(guard)) {
        ready = device->Init(parameters);
        platform::fault_guard_leave(&guard);
    } else {
        // A fault half way (a driver probe writing to the hardware, say) must not leave
        // the window bound to a device that has no driver: the window gets its own
        // procedure back before the fault travels on to the caller as its error.
        display_log("*** CAUGHT EXCEPTION ***, destroying internal structures");
        delete handle;
        platform::pass_fault_outward(guard);
    }
    if (!ready) {
        display_log("Failed, destroying internal structures");
        delete handle;
        return nullptr;
    }
    *parameters = device->parameters;
    display_log("Success, returning display params to caller (W:%d, H:%d, O:%d, S:%d)", parameters->width,
                parameters->height, parameters->orientation, parameters->swap_effect);
    return handle;
}

}  // namespace display
