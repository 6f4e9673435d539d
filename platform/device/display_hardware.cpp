// The simulated display hardware: frame memory shared between the host and the program's
// mappings of it, the game API and the vendor libraries over that memory, the display
// escapes, the LCD controllers' registers and the processor's ID register.
#include "platform/device/display_hardware.h"

#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <strings.h>
#include <vector>

#include "platform/kernel/clock.h"
#include "platform/kernel/config.h"
#include "platform/kernel/fault_guard.h"
#include "platform/kernel/memory.h"
#include "platform/kernel/modules.h"
#include "platform/kernel/system_info.h"

namespace platform {
namespace {

// Which register block build_registers makes: none makes no block, while strongarm and xscale each
// place one page, at kStrongArmRegisters or kXScaleRegisters, with different register layouts.
enum class Lcd { none, strongarm, xscale };

// What a device profile's display consists of. The panel scans frame rows that are
// turned panel_turn quarter turns against the screen the user sees.
struct HardwareProfile {
  // Matched without regard to case by profile_for against the device profile's name.
  const char* name;
  // Takes values 0 to 3. An odd value swaps the frame's width and height in build_hardware, and
  // screen_walk picks the origin and strides from it.
  int panel_turn;
  bool gx;          // gx.dll
  bool gx_dram;     // gx.dll draws into ordinary memory copied to the panel at GXEndDraw
  bool gx_fault;    // GXBeginDraw faults
  bool gx_info;     // escape GETGXINFO
  bool gxdma;       // gxdma.dll copies GETGXINFO's buffer to the panel
  bool raw;         // escape GETRAWFRAMEBUFFER
  Lcd lcd;
  // Only sets or clears the enable bit in the controller's first register.
  bool lcd_enabled;
  bool imageon;     // CoreLinkLib.dll with an overlay in front of the panel
  bool mediaq;      // frame memory behind a slow MediaQ chip
  // Zero means the profile has no frame memory: build_hardware stops before making any, as for the
  // gdi row.
  uint32_t frame_physical;  // page-aligned: palette, then the frame rows
  // Bytes ahead of the rows. frame_view and display_panel skip past them, while the strongarm DMA
  // base register points at frame_physical itself.
  uint32_t palette_bytes;
  // When it is non-zero, program_view maps the frame at this address and at its alias, and fails
  // if either address is already taken.
  uint32_t fixed_virtual;   // where the kernel maps frame memory (and its alias with bit 29 flipped), or 0
};

// One row per profile, with values in HardwareProfile's field order. The first row is what
// profile_for falls back to for an unknown name.
const HardwareProfile kHardware[] = {
    {"pocketpc", 0, true, false, false, false, false, false, Lcd::xscale, true, false, false, 0xA3F00000, 0, 0},
    {"ipaq3800", 3, true, false, false, false, false, false, Lcd::strongarm, true, false, false, 0xC0050000, 32,
     0xAC050000},
    {"vga", 0, false, false, false, false, false, true, Lcd::none, false, false, false, 0x5C000000, 0, 0},
    {"gapi-o1", 1, true, false, false, false, false, false, Lcd::none, false, false, false, 0x0C000000, 0, 0},
    {"gapi-o2", 2, true, false, false, false, false, false, Lcd::none, false, false, false, 0x0C000000, 0, 0},
    {"gapi-dram", 0, true, true, false, false, false, false, Lcd::none, false, false, false, 0x0C000000, 0, 0},
    {"gapi-fault", 0, true, false, true, false, false, false, Lcd::none, false, false, false, 0x0C000000, 0, 0},
    {"gxinfo", 0, false, false, false, true, true, false, Lcd::none, false, false, false, 0x0C000000, 0, 0},
    {"raw-o1", 1, false, false, false, false, false, true, Lcd::none, false, false, false, 0x5C000000, 0, 0},
    {"raw-o2", 2, false, false, false, false, false, true, Lcd::none, false, false, false, 0x5C000000, 0, 0},
    {"raw-o3", 3, false, false, false, false, false, true, Lcd::none, false, false, false, 0x5C000000, 0, 0},
    {"imageon", 0, false, false, false, false, false, false, Lcd::xscale, false, true, false, 0xA3F00000, 0, 0},
    {"mediaq", 0, true, false, false, false, false, false, Lcd::none, false, false, true, 0x0C000000, 0, 0},
    {"gdi", 0, false, false, false, false, false, false, Lcd::none, false, false, false, 0, 0, 0},
};
// The same names in the same order as kHardware, ended by nullptr and returned by
// display_profile_names. Each list is kept in step with the other by hand.
const char* const kProfileNames[] = {"pocketpc", "ipaq3800", "vga",    "gapi-o1", "gapi-o2", "gapi-dram", "gapi-fault",
                                     "gxinfo",   "raw-o1",   "raw-o2", "raw-o3",  "imageon", "mediaq",    "gdi",
                                     nullptr};

// Rounds range sizes, sizes the register block, and sets the alignment that VirtualCopy checks.
constexpr uint32_t kPage = 4096;
// Physical bases of the one-page register blocks, which physical_memory and VirtualCopy serve like
// frame memory.
constexpr uint32_t kStrongArmRegisters = 0xB0100000;
constexpr uint32_t kXScaleRegisters = 0x44000000;
// MediaQ frame memory lies at this offset of a 512 KiB window.
constexpr uintptr_t kMediaQWindow = 0x80000;
// program_view aligns a 512 KiB window inside a reserved span and maps the frame at this offset in
// it, so the view's low address bits always equal this value.
constexpr uintptr_t kMediaQOffset = 0x42000;
// Clearing the MediaQ's memory once costs this much time.
constexpr uint64_t kMediaQClearMicroseconds = 15000;

// Rounds up to a multiple of step: round_up(5000, 4096) gives 8192 and round_up(230, 16) gives
// 240.
uint32_t round_up(uint32_t value, uint32_t step) { return (value + step - 1) / step * step; }

// Device memory at a physical address, shared by every mapping of it.
struct PhysicalRange {
  // Physical address of the first byte. Ranges are found by physical address in physical_memory
  // and VirtualCopy.
  uint32_t base = 0;
  uint32_t size = 0;
  // A memfd, so the host view, the fixed views and VirtualCopy's mappings all share the same
  // pages.
  int fd = -1;
  uint8_t* host = nullptr;

  // size is rounded up to whole pages. On failure it returns false and leaves any descriptor it
  // opened for drop to release.
  bool make(uint32_t physical, uint32_t bytes, const char* name) {
    base = physical;
    size = round_up(bytes, kPage);
    fd = memfd_create(name, MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, size) != 0) return false;
    void* view = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    host = view == MAP_FAILED ? nullptr : static_cast<uint8_t*>(view);
    return host != nullptr;
  }
  // Unmaps and closes, then resets every field, so holds answers false afterwards and a second
  // drop does nothing.
  void drop() {
    if (host) munmap(host, size);
    if (fd >= 0) close(fd);
    *this = PhysicalRange{};
  }
  // The 64-bit sums keep address plus bytes from wrapping. A page at 0xB0100000 holds (0xB0100FFC,
  // 4) but not (0xB0100FFD, 4).
  bool holds(uint32_t address, uint32_t bytes) const {
    return host && address >= base && uint64_t(address) + bytes <= uint64_t(base) + size;
  }
};

// The one simulated device: built on first use by hardware(), deleted by display_hardware_reset,
// and guarded by hardware_lock throughout.
struct Hardware {
  HardwareProfile profile{};
  int32_t screen_width = 0;
  int32_t screen_height = 0;
  // The screen's size, with width and height swapped when panel_turn is odd.
  int32_t frame_width = 0;  // as the panel scans
  int32_t frame_height = 0;
  // Bytes per frame row: 2 per pixel, rounded up to 4 bytes, after strongarm first rounds the row
  // up to 16 pixels.
  int32_t pitch = 0;
  PhysicalRange frame;
  PhysicalRange registers;
  // Points past the palette. It is null when the frame memory or the program's view could not be
  // made; the gx calls, the escapes and dma_copy all check it.
  uint8_t* frame_view = nullptr;  // where the program finds the frame rows
  // Mappings that display_hardware_reset unmaps. For mediaq this is the whole reserved span, not
  // just the frame view.
  std::vector<std::pair<void*, size_t>> fixed_mappings;
  // Where the kernel shows the frame memory by itself (its fixed views), from frame.base on.
  std::vector<std::pair<uintptr_t, size_t>> frame_views;
  // Sized pitch times frame_height, but only for gx_dram or gxdma profiles. It stays empty
  // otherwise, and dma_copy then refuses.
  std::vector<uint8_t> shadow;    // GAPI's DRAM buffer, or the DMA library's source

  bool gx_open = false;
  bool gx_suspended = false;
  // Frame rows set by gx_set_viewport; gx_end_draw clamps them to the frame before copying.
  DWORD viewport_top = 0;
  DWORD viewport_count = 0;
  // How many more calls to dma_is_ready answer FALSE after the last copy.
  int dma_busy = 0;

  bool imageon_attached = false;
  // Allocated with calloc by ati_allocate_surface. Only one surface exists at a time, and its
  // handle is always 1.
  uint8_t* overlay_surface = nullptr;
  DWORD overlay_bytes = 0;
  bool overlay_allocated = false;
  bool overlay_on = false;
  AtiOverlaySetup overlay{};
};

// Guards current_hardware and every Hardware field. The atomics below are read and written without
// it.
std::mutex hardware_lock;
Hardware* current_hardware = nullptr;
// Copied into dma_busy by each copy; set through gxdma_set_busy_polls. A negative value makes
// dma_is_ready answer FALSE every time.
std::atomic<int> dma_busy_polls{3};
// Set by SetKMode. While it is false, processor_main_id raises a privileged-instruction exception.
std::atomic<bool> kernel_mode{false};
// AllKeys only swaps this value and returns the previous one.
std::atomic<BOOL> all_keys{FALSE};

const HardwareProfile& profile_for(const char* name) {
  for (const HardwareProfile& candidate : kHardware) {
    if (strcasecmp(candidate.name, name) == 0) return candidate;
  }
  return kHardware[0];  // the default device, as the kernel's profile table has it
}

// Byte offset in the frame rows of the screen's top-left pixel and the strides that
// walk the screen, for a panel turned by turn.
void screen_walk(const Hardware& hw, int32_t* origin, int32_t* x_stride, int32_t* y_stride) {
  // Strides are in bytes, 2 per pixel. Turn 1 with a 240x320 screen and pitch 640 gives origin
  // 638, the last pixel of row 0: screen x then moves down the rows and screen y moves left along
  // them.
  int32_t w = hw.screen_width, h = hw.screen_height, pitch = hw.pitch;
  switch (hw.profile.panel_turn) {
    case 1: *origin = 2 * (h - 1); *x_stride = pitch; *y_stride = -2; break;
    case 2: *origin = (h - 1) * pitch + 2 * (w - 1); *x_stride = -2; *y_stride = -pitch; break;
    // Origin is the start of the last row: screen x moves up the rows and screen y moves right.
    case 3: *origin = (w - 1) * pitch; *x_stride = -pitch; *y_stride = 2; break;
    default: *origin = 0; *x_stride = 2; *y_stride = pitch; break;
  }
}

// The trap's handler for a write to the read-only rows. It makes them writable again, so later
// writes do not fault until arm_slow_memory runs again, and it charges the clearing time on the
// virtual clock or as a real sleep.
void slow_memory_touched(void* begin, size_t size) {
  mprotect(begin, size, PROT_READ | PROT_WRITE);
  if (clock_is_virtual()) {
    clock_advance_microseconds(kMediaQClearMicroseconds);
  } else {
    timespec pause{0, long(kMediaQClearMicroseconds * 1000)};
    nanosleep(&pause, nullptr);
  }
}

// The next write to the MediaQ's memory is slow.
void arm_slow_memory(Hardware& hw) {
  // Acts only for mediaq profiles with a program view. It is called at build and at each
  // gx_close_display, disarms any earlier trap first, and arms only if mprotect succeeded.
  if (!hw.profile.mediaq || !hw.frame_view) return;
  size_t size = round_up(uint32_t(hw.pitch * hw.frame_height), kPage);
  fault_trap_disarm(hw.frame_view);
  if (mprotect(hw.frame_view, size, PROT_READ) == 0) fault_trap_arm(hw.frame_view, size, slow_memory_touched);
}

// MAP_FIXED_NOREPLACE refuses to cover an existing mapping. A mapping placed at another address is
// undone and counts as failure.
bool map_fixed(Hardware& hw, uintptr_t address) {
  void* view = mmap(reinterpret_cast<void*>(address), hw.frame.size, PROT_READ | PROT_WRITE,
                    MAP_SHARED | MAP_FIXED_NOREPLACE, hw.frame.fd, 0);
  if (view == MAP_FAILED) return false;
  if (view != reinterpret_cast<void*>(address)) {
    munmap(view, hw.frame.size);
    return false;
  }
  hw.fixed_mappings.emplace_back(view, hw.frame.size);
  hw.frame_views.emplace_back(address, hw.frame.size);
  return true;
}

// Where the program sees the frame memory: where the kernel maps it on this device.
uint8_t* program_view(Hardware& hw) {
  const HardwareProfile& p = hw.profile;
  if (p.fixed_virtual) {
    // Both the address and its bit-29 alias must map. If only the first succeeds, it stays in
    // fixed_mappings until reset.
    if (!map_fixed(hw, p.fixed_virtual) || !map_fixed(hw, p.fixed_virtual ^ 0x20000000u)) return nullptr;
    return reinterpret_cast<uint8_t*>(uintptr_t(p.fixed_virtual));
  }
  if (p.mediaq) {
    // Reserving two windows' worth guarantees an aligned window inside the span: a reservation at
    // 0x7f0000010000 rounds up to 0x7f0000080000.
    size_t span = 2 * kMediaQWindow;
    void* reserved = mmap(nullptr, span, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (reserved == MAP_FAILED) return nullptr;
    uintptr_t window = (reinterpret_cast<uintptr_t>(reserved) + kMediaQWindow - 1) & ~(kMediaQWindow - 1);
    // MAP_FIXED replaces that part of the PROT_NONE reservation; the rest stays reserved and is
    // unmapped with it at reset.
    void* view = mmap(reinterpret_cast<void*>(window + kMediaQOffset), hw.frame.size, PROT_READ | PROT_WRITE,
                      MAP_SHARED | MAP_FIXED, hw.frame.fd, 0);
    if (view == MAP_FAILED) {
      munmap(reserved, span);
      return nullptr;
    }
    hw.fixed_mappings.emplace_back(reserved, span);
    hw.frame_views.emplace_back(reinterpret_cast<uintptr_t>(view), hw.frame.size);
    return static_cast<uint8_t*>(view);
  }
  // With no fixed address and no window, the program writes through the host's own view.
  return hw.frame.host;
}

void put32(uint8_t* block, uint32_t offset, uint32_t value) { std::memcpy(block + offset, &value, 4); }

// Fills a fresh register page with values that read as an enabled or disabled controller for this
// frame. It does nothing for Lcd::none or when the page cannot be made.
void build_registers(Hardware& hw) {
  const HardwareProfile& p = hw.profile;
  if (p.lcd == Lcd::none || !hw.registers.make(p.lcd == Lcd::strongarm ? kStrongArmRegisters : kXScaleRegisters,
                                               kPage, "zrk-lcd"))
    return;
  uint8_t* r = hw.registers.host;
  uint32_t rows_base = p.frame_physical + p.palette_bytes;
  if (p.lcd == Lcd::strongarm) {
    put32(r, 0x00, p.lcd_enabled ? 0x81 : 0);  // enabled, active colour panel
    // The width field is stored less 16 here, but less 1 on xscale; the height is stored less 1.
    // Both are masked to 10 bits.
    put32(r, 0x04, uint32_t(hw.frame_width - 16) & 0x3FF);
    put32(r, 0x08, uint32_t(hw.frame_height - 1) & 0x3FF);
    put32(r, 0x10, p.frame_physical);          // DMA base of the upper panel: palette first
    // The DMA reading rows 27 from the bottom: inside the window WaitSync waits for.
    put32(r, 0x14, rows_base + uint32_t(hw.frame_height - 27) * uint32_t(hw.pitch));
    uint16_t depth16 = 0x2000;
    // Written through host at frame_physical itself, the palette's first entry, ahead of the rows.
    std::memcpy(hw.frame.host, &depth16, 2);
  } else {
    put32(r, 0x00, p.lcd_enabled ? 0x1 : 0);
    put32(r, 0x04, uint32_t(hw.frame_width - 1) & 0x3FF);
    put32(r, 0x08, uint32_t(hw.frame_height - 1) & 0x3FF);
    put32(r, 0x0C, 4u << 24);                  // 16 bits per pixel
    put32(r, 0x204, rows_base);                // frame source address of channel 0
    put32(r, 0x20C, 27u * uint32_t(hw.pitch)); // bytes left of the frame, end-of-frame bit clear
  }
}

// Never returns null. When frame memory or the view cannot be made, frame_view stays null and the
// profile still answers queries.
Hardware* build_hardware() {
  auto* hw = new Hardware;
  DeviceProfile device = device_profile();
  hw->profile = profile_for(device.name);
  const HardwareProfile& p = hw->profile;
  hw->screen_width = device.screen_width;
  hw->screen_height = device.screen_height;
  // For ipaq3800 (turn 3) with a 240x320 screen, the frame is 320 wide and 240 high, and the pitch
  // is 640.
  bool turned = p.panel_turn & 1;
  hw->frame_width = turned ? device.screen_height : device.screen_width;
  hw->frame_height = turned ? device.screen_width : device.screen_height;
  uint32_t row_pixels = uint32_t(hw->frame_width);
  // 230 pixels round up to 240 here, which gives a pitch of 480.
  if (p.lcd == Lcd::strongarm) row_pixels = round_up(row_pixels, 16);
  hw->pitch = int32_t(round_up(row_pixels * 2, 4));
  if (p.frame_physical == 0) return hw;
  // The palette plus the rows; make rounds the total up to whole pages.
  uint32_t bytes = p.palette_bytes + uint32_t(hw->pitch * hw->frame_height);
  if (!hw->frame.make(p.frame_physical, bytes, "zrk-frame")) return hw;
  uint8_t* view = program_view(*hw);
  hw->frame_view = view ? view + p.palette_bytes : nullptr;
  if (p.gx_dram || p.gxdma) hw->shadow.assign(size_t(hw->pitch) * size_t(hw->frame_height), 0);
  // Runs after the frame is made, since it writes through frame.host. The trap is armed last, once
  // frame_view is set.
  build_registers(*hw);
  arm_slow_memory(*hw);
  return hw;
}

// The hardware of the profile in force; the caller holds hardware_lock.
Hardware& hardware() {
  // Builds on first use, and again after display_hardware_reset, for whichever device profile is
  // current at that moment.
  if (!current_hardware) current_hardware = build_hardware();
  return *current_hardware;
}

// The has_ helpers are module-presence callbacks, so asking whether a library exists builds the
// hardware.
const HardwareProfile& current_profile() {
  std::lock_guard hold(hardware_lock);
  return hardware().profile;
}

bool has_gx() { return current_profile().gx; }
bool has_gxdma() { return current_profile().gxdma; }
bool has_imageon() { return current_profile().imageon; }

// ---- gx.dll ----

int gx_open_display(HWND, DWORD) {
  // Fails with 0 when there is no frame view; the window and flags are ignored.
  std::lock_guard hold(hardware_lock);
  Hardware& hw = hardware();
  if (!hw.frame_view) return 0;
  hw.gx_open = true;
  return 1;
}

int gx_close_display() {
  std::lock_guard hold(hardware_lock);
  Hardware& hw = hardware();
  bool was_open = hw.gx_open;
  hw.gx_open = false;
  // Re-arms the slow memory, so the first write after closing costs time again.
  arm_slow_memory(hw);
  return was_open ? 1 : 0;
}

// Returns the screen's top-left pixel, not the frame's start. The raise happens after the locked
// scope ends, so hardware_lock is not held while it is raised.
void* gx_begin_draw() {
  uint8_t* rows;
  int32_t origin, x_stride, y_stride;
  {
    std::lock_guard hold(hardware_lock);
    Hardware& hw = hardware();
    if (!hw.gx_open || hw.gx_suspended) return nullptr;
    // On the gx_fault profile, rows stays null, which leads to the raise below.
    if (hw.profile.gx_fault) rows = nullptr;
    else rows = hw.profile.gx_dram ? hw.shadow.data() : hw.frame_view;
    screen_walk(hw, &origin, &x_stride, &y_stride);
  }
  if (!rows) {
    // This device's driver hands out an address that cannot be used.
    ULONG_PTR access[2] = {kAccessRead, 0x10};
    RaiseException(EXCEPTION_ACCESS_VIOLATION, 0, 2, access);
  }
  // The offset matches the strides that gx_get_display_properties reports.
  return rows + origin;
}

int gx_end_draw() {
  std::lock_guard hold(hardware_lock);
  Hardware& hw = hardware();
  if (!hw.gx_open) return 0;
  if (hw.profile.gx_dram && !hw.gx_suspended) {
    // The viewport counts frame rows; no viewport sends all of them.
    DWORD top = hw.viewport_top, count = hw.viewport_count;
    // With frame_height 320, top 300 and count 50 are cut to 20 rows (300 to 319). A top of 400
    // sends the whole frame.
    if (count == 0 || top >= DWORD(hw.frame_height)) top = 0, count = DWORD(hw.frame_height);
    if (count > DWORD(hw.frame_height) - top) count = DWORD(hw.frame_height) - top;
    // Only gx_dram profiles copy from the shadow; while suspended, nothing is copied.
    std::memcpy(hw.frame_view + top * hw.pitch, hw.shadow.data() + top * hw.pitch, count * DWORD(hw.pitch));
  }
  return 1;
}

int gx_simple() { return 1; }

GXDisplayProperties gx_get_display_properties() {
  std::lock_guard hold(hardware_lock);
  Hardware& hw = hardware();
  int32_t origin, x_stride, y_stride;
  screen_walk(hw, &origin, &x_stride, &y_stride);
  // Screen size with the screen_walk strides, as 16-bit 565 pixels.
  return {DWORD(hw.screen_width), DWORD(hw.screen_height), x_stride, y_stride, 16, kfDirect | kfDirect565};
}

GXKeyList key_list(short up, short down, short left, short right, short a, short b, short c, short start) {
  GXKeyList list{};
  list.vkUp = up, list.vkDown = down, list.vkLeft = left, list.vkRight = right;
  list.vkA = a, list.vkB = b, list.vkC = c, list.vkStart = start;
  return list;
}

// Both lists hold the same four direction codes in different orders, and different button codes.
// Any value other than GX_LANDSCAPEKEYS gets the portrait list.
GXKeyList gx_get_default_keys(int which) {
  if (which == GX_LANDSCAPEKEYS) return key_list(0x25, 0x27, 0x28, 0x26, 0xC4, 0xC5, 0xC6, 0x87);
  return key_list(0x26, 0x28, 0x25, 0x27, 0xC1, 0xC2, 0xC3, 0x86);
}

// Until gx_resume, gx_begin_draw returns null and gx_end_draw skips its copy.
int gx_suspend() {
  std::lock_guard hold(hardware_lock);
  hardware().gx_suspended = true;
  return 1;
}

int gx_resume() {
  std::lock_guard hold(hardware_lock);
  hardware().gx_suspended = false;
  return 1;
}

// Only top and height are kept. They take effect at gx_end_draw on gx_dram profiles.
int gx_set_viewport(DWORD top, DWORD height, DWORD, DWORD) {
  std::lock_guard hold(hardware_lock);
  Hardware& hw = hardware();
  hw.viewport_top = top;
  hw.viewport_count = height;
  return 1;
}

int gx_is_display_dram_buffer() {
  std::lock_guard hold(hardware_lock);
  return hardware().profile.gx_dram ? 1 : 0;
}

// ---- gxdma.dll: copies between GETGXINFO's buffer (DRAM) and the panel (VRAM) ----

BOOL dma_copy(DWORD x, DWORD y, DWORD width, DWORD height, bool to_panel) {
  // A rectangle is clipped to the frame, but one whose corner lies outside fails: with a frame
  // width of 240, x 200 and width 100 copy 40 pixels.
  std::lock_guard hold(hardware_lock);
  Hardware& hw = hardware();
  if (!hw.frame_view || hw.shadow.empty()) return FALSE;
  DWORD fw = DWORD(hw.frame_width), fh = DWORD(hw.frame_height);
  if (x >= fw || y >= fh) return FALSE;
  width = width > fw - x ? fw - x : width;
  height = height > fh - y ? fh - y : height;
  for (DWORD row = y; row < y + height; ++row) {
    uint8_t* panel = hw.frame_view + row * DWORD(hw.pitch) + 2 * x;
    uint8_t* dram = hw.shadow.data() + row * DWORD(hw.pitch) + 2 * x;
    if (to_panel) std::memcpy(panel, dram, 2 * width);
    else std::memcpy(dram, panel, 2 * width);
  }
  // Reloaded on every copy, so each copy restarts the count of busy answers.
  hw.dma_busy = dma_busy_polls.load();
  return TRUE;
}

BOOL dma_dram_to_vram(DWORD x, DWORD y, DWORD width, DWORD height) { return dma_copy(x, y, width, height, true); }
BOOL dma_vram_to_dram(DWORD x, DWORD y, DWORD width, DWORD height) { return dma_copy(x, y, width, height, false); }

// After a copy with N polls set, it answers FALSE N times and then TRUE.
BOOL dma_is_ready() {
  std::lock_guard hold(hardware_lock);
  Hardware& hw = hardware();
  if (dma_busy_polls.load() < 0) return FALSE;
  if (hw.dma_busy > 0) {
    --hw.dma_busy;
    return FALSE;
  }
  return TRUE;
}

// ---- CoreLinkLib.dll: one surface shown through one overlay ----

BOOL ati_attach() {
  // Both the full and the minimal attach exports map here; only the flag is recorded.
  std::lock_guard hold(hardware_lock);
  hardware().imageon_attached = true;
  return TRUE;
}

BOOL ati_detach() {
  std::lock_guard hold(hardware_lock);
  hardware().imageon_attached = false;
  return TRUE;
}

// Stands for the drawing-engine calls, which all answer FALSE.
BOOL ati_nothing() { return FALSE; }
BOOL ati_done() { return TRUE; }

// The size counts 16-bit pixels.
BOOL ati_allocate_surface(DWORD* surface, void** address, DWORD pixels, DWORD) {
  std::lock_guard hold(hardware_lock);
  Hardware& hw = hardware();
  // Only one surface is allowed at a time. The pixel cap limits the calloc to 16 MiB.
  if (!surface || !address || hw.overlay_surface || pixels == 0 || pixels > 0x800000) return FALSE;
  DWORD bytes = 2 * pixels;
  hw.overlay_surface = static_cast<uint8_t*>(std::calloc(bytes, 1));
  if (!hw.overlay_surface) return FALSE;
  hw.overlay_bytes = bytes;
  *surface = 1;
  *address = hw.overlay_surface;
  return TRUE;
}

// Accepts only handle 1.
BOOL ati_destroy_surface(DWORD surface) {
  std::lock_guard hold(hardware_lock);
  Hardware& hw = hardware();
  if (surface != 1 || !hw.overlay_surface) return FALSE;
  std::free(hw.overlay_surface);
  hw.overlay_surface = nullptr;
  hw.overlay_bytes = 0;
  return TRUE;
}

// One overlay, with handle 1.
BOOL ati_alloc_overlay(DWORD* overlay) {
  std::lock_guard hold(hardware_lock);
  Hardware& hw = hardware();
  if (!overlay || hw.overlay_allocated) return FALSE;
  hw.overlay_allocated = true;
  *overlay = 1;
  return TRUE;
}

BOOL ati_release_overlay(DWORD overlay) {
  std::lock_guard hold(hardware_lock);
  Hardware& hw = hardware();
  if (overlay != 1 || !hw.overlay_allocated) return FALSE;
  // Releasing also turns the overlay off, so display_panel stops showing the surface.
  hw.overlay_allocated = hw.overlay_on = false;
  return TRUE;
}

BOOL ati_setup_overlay(DWORD overlay, const AtiOverlaySetup* setup) {
  std::lock_guard hold(hardware_lock);
  Hardware& hw = hardware();
  if (overlay != 1 || !hw.overlay_allocated || !setup) return FALSE;
  // Copied whole; display_panel reads its width and height.
  hw.overlay = *setup;
  return TRUE;
}

// The position is ignored.
BOOL ati_set_overlay_pos(DWORD overlay, DWORD, DWORD) { return overlay == 1 ? TRUE : FALSE; }

BOOL ati_set_overlay_on_off(DWORD overlay, BOOL on) {
  std::lock_guard hold(hardware_lock);
  Hardware& hw = hardware();
  if (overlay != 1 || !hw.overlay_allocated) return FALSE;
  hw.overlay_on = on != FALSE;
  return TRUE;
}

// Hands back the same surface memory. Terminating the transfer does nothing.
BOOL ati_setup_memory_transfer(DWORD surface, void** address) {
  std::lock_guard hold(hardware_lock);
  Hardware& hw = hardware();
  if (surface != 1 || !hw.overlay_surface || !address) return FALSE;
  *address = hw.overlay_surface;
  return TRUE;
}

BOOL ati_terminate_memory_transfer(DWORD surface) { return surface == 1 ? TRUE : FALSE; }

// Turns a function pointer into the void* the module table takes.
template <typename F>
void* entry(F function) {
  return reinterpret_cast<void*>(function);
}

// Runs during static initialization. The presence callbacks make each library appear only on
// profiles whose flag is set.
const bool registered = [] {
  struct Export {
    const char* name;
    void* address;
  };
  // Decorated C++ export names; each must match exactly the name a program imports.
  const Export gx[] = {
      {"?GXOpenDisplay@@YAHPAUHWND__@@K@Z", entry(&gx_open_display)},
      {"?GXCloseDisplay@@YAHXZ", entry(&gx_close_display)},
      {"?GXBeginDraw@@YAPAXXZ", entry(&gx_begin_draw)},
      {"?GXEndDraw@@YAHXZ", entry(&gx_end_draw)},
      {"?GXOpenInput@@YAHXZ", entry(&gx_simple)},
      {"?GXCloseInput@@YAHXZ", entry(&gx_simple)},
      {"?GXGetDisplayProperties@@YA?AUGXDisplayProperties@@XZ", entry(&gx_get_display_properties)},
      {"?GXGetDefaultKeys@@YA?AUGXKeyList@@H@Z", entry(&gx_get_default_keys)},
      {"?GXSuspend@@YAHXZ", entry(&gx_suspend)},
      {"?GXResume@@YAHXZ", entry(&gx_resume)},
      {"?GXSetViewport@@YAHKKKK@Z", entry(&gx_set_viewport)},
      {"?GXIsDisplayDRAMBuffer@@YAHXZ", entry(&gx_is_display_dram_buffer)},
  };
  for (const Export& e : gx) register_builtin_module_function("gx.dll", e.name, e.address);
  register_builtin_module_presence("gx.dll", has_gx);

  register_builtin_module_function("gxdma.dll", "DmaDRAMtoVRAM", entry(&dma_dram_to_vram));
  register_builtin_module_function("gxdma.dll", "DmaVRAMtoDRAM", entry(&dma_vram_to_dram));
  register_builtin_module_function("gxdma.dll", "IsDMAReady", entry(&dma_is_ready));
  register_builtin_module_presence("gxdma.dll", has_gxdma);

  const Export ati[] = {
      {"AtiCore_ProcessAttach", entry(&ati_attach)},
      {"AtiCore_ProcessDetach", entry(&ati_detach)},
      {"AtiCore_ProcessAttachMinimal", entry(&ati_attach)},
      {"AtiCore_ProcessDetachMinimal", entry(&ati_detach)},
      {"AtiCore_AllocOverlay", entry(&ati_alloc_overlay)},
      {"AtiCore_SetOverlayOnOff", entry(&ati_set_overlay_on_off)},
      {"AtiCore_SetupOverlay", entry(&ati_setup_overlay)},
      {"AtiCore_SetupOverlayExtended", entry(&ati_setup_overlay)},
      {"AtiCore_SetOverlayPos", entry(&ati_set_overlay_pos)},
      {"AtiCore_ReleaseOverlay", entry(&ati_release_overlay)},
      {"AtiCore_AllocateSurface", entry(&ati_allocate_surface)},
      {"AtiCore_DestroySurface", entry(&ati_destroy_surface)},
      {"AtiCore_SetupMemoryTransfer", entry(&ati_setup_memory_transfer)},
      {"AtiCore_TerminateMemoryTransfer", entry(&ati_terminate_memory_transfer)},
      {"AtiCore_WaitComplete", entry(&ati_done)},
  };
  // The chip's drawing engine is not used by the display library: those calls do nothing.
  for (const char* name :
       {"AtiCore_SetupGraphicWindow", "AtiCore_GetFrontBufferPitchOffset", "AtiCore_BitBlt",
        "AtiCore_BitBltFilpRotate", "AtiCore_DrawPixel", "AtiCore_ReadMem", "AtiCore_ReadReg", "AtiCore_SetFrontBuffer",
        "AtiCore_SetSrcPitchOffset", "AtiCore_SetDstPitchOffset", "AtiCore_SetRopOperation", "AtiCore_SetSrcType",
        "AtiCore_SetDstType"})
    register_builtin_module_function("CoreLinkLib.dll", name, entry(&ati_nothing));
  // Registered after the no-op names, which do not overlap with them.
  for (const Export& e : ati) register_builtin_module_function("CoreLinkLib.dll", e.name, e.address);
  register_builtin_module_presence("CoreLinkLib.dll", has_imageon);

  // These coredll functions are defined after this namespace.
  register_builtin_module_function("coredll", "SetKMode", entry(&SetKMode));
  register_builtin_module_function("coredll", "VirtualCopy", entry(&VirtualCopy));
  register_builtin_module_function("coredll", "AllKeys", entry(&AllKeys));
  register_builtin_module_function("coredll", "ChangeDisplaySettingsEx", entry(&ChangeDisplaySettingsEx));
  return true;
}();

// What ChangeDisplaySettingsEx reports; set through display_set_orientation.
std::atomic<DWORD> display_orientation{DMDO_0};

}  // namespace

// For imageon, the overlay surface is shown only while it is on and large enough, clipped to the
// screen: a 320x240 overlay needs 153600 bytes. Otherwise the frame is read through the host view
// of the same shared pages.
bool display_panel(PanelView* view) {
  std::lock_guard hold(hardware_lock);
  Hardware& hw = hardware();
  view->width = hw.screen_width;
  view->height = hw.screen_height;
  if (hw.profile.imageon) {
    if (!hw.overlay_on || !hw.overlay_surface) return false;
    // The 64-bit product keeps a large overlay size from wrapping.
    if (uint64_t(hw.overlay.width) * hw.overlay.height * 2 > hw.overlay_bytes) return false;
    view->width = int32_t(hw.overlay.width) < view->width ? int32_t(hw.overlay.width) : view->width;
    view->height = int32_t(hw.overlay.height) < view->height ? int32_t(hw.overlay.height) : view->height;
    view->origin = hw.overlay_surface;
    view->x_stride = 2;
    view->y_stride = int32_t(2 * hw.overlay.width);
    return true;
  }
  // False for profiles without frame memory, such as gdi.
  if (!hw.frame.host) return false;
  int32_t origin;
  screen_walk(hw, &origin, &view->x_stride, &view->y_stride);
  view->origin = hw.frame.host + hw.profile.palette_bytes + origin;
  return true;
}

int display_escape(int code, int input_size, const void* input, int output_size, void* output) {
  std::lock_guard hold(hardware_lock);
  Hardware& hw = hardware();
  const HardwareProfile& p = hw.profile;
  switch (code) {
    case QUERYESCSUPPORT: {
      // The code being asked about is read from the first 4 bytes. QUERYESCSUPPORT always reports
      // support for itself.
      if (!input || input_size < 4) return 0;
      DWORD asked;
      std::memcpy(&asked, input, 4);
      if (asked == QUERYESCSUPPORT) return 1;
      if (asked == DWORD(GETGXINFO)) return p.gx_info && hw.frame_view ? 1 : 0;
      if (asked == DWORD(GETRAWFRAMEBUFFER)) return p.raw && hw.frame_view ? 1 : 0;
      return 0;
    }
    case GETGXINFO: {
      if (!p.gx_info || !hw.frame_view || !output || output_size < int(sizeof(GXDeviceInfo))) return 0;
      auto* info = static_cast<GXDeviceInfo*>(output);
      // The caller must set Version to 100 first; any other value gives 0.
      if (info->Version != 100) return 0;
      // With gxdma, the program gets the shadow and reaches the panel only through DmaDRAMtoVRAM.
      info->pvFrameBuffer = p.gxdma ? static_cast<void*>(hw.shadow.data()) : hw.frame_view;
      // Frame sizes as the panel scans, unlike GETRAWFRAMEBUFFER, which reports screen sizes with
      // strides.
      info->cbStride = DWORD(hw.pitch);
      info->cxWidth = DWORD(hw.frame_width);
      info->cyHeight = DWORD(hw.frame_height);
      info->cBPP = 16;
      info->ffFormat = kfDirect | kfDirect565;
      GXKeyList portrait = gx_get_default_keys(GX_NORMALKEYS), landscape = gx_get_default_keys(GX_LANDSCAPEKEYS);
      info->vkButtonUpPortrait = portrait.vkUp, info->vkButtonUpLandscape = landscape.vkUp;
      info->vkButtonDownPortrait = portrait.vkDown, info->vkButtonDownLandscape = landscape.vkDown;
      info->vkButtonLeftPortrait = portrait.vkLeft, info->vkButtonLeftLandscape = landscape.vkLeft;
      info->vkButtonRightPortrait = portrait.vkRight, info->vkButtonRightLandscape = landscape.vkRight;
      info->vkButtonAPortrait = portrait.vkA, info->vkButtonALandscape = landscape.vkA;
      info->vkButtonBPortrait = portrait.vkB, info->vkButtonBLandscape = landscape.vkB;
      info->vkButtonCPortrait = portrait.vkC, info->vkButtonCLandscape = landscape.vkC;
      info->vkButtonStartPortrait = portrait.vkStart, info->vkButtonStartLandscape = landscape.vkStart;
      return 1;
    }
    case GETRAWFRAMEBUFFER: {
      if (!p.raw || !hw.frame_view || !output || output_size < int(sizeof(RawFrameBufferInfo))) return 0;
      auto* info = static_cast<RawFrameBufferInfo*>(output);
      int32_t origin;
      screen_walk(hw, &origin, &info->cxStride, &info->cyStride);
      info->wFormat = FORMAT_565;
      info->wBPP = 16;
      info->pFramePointer = hw.frame_view + origin;
      info->cxPixels = hw.screen_width;
      info->cyPixels = hw.screen_height;
      return 1;
    }
    default:
      return 0;
  }
}

DWORD processor_main_id() {
  // Raises unless SetKMode has turned kernel mode on.
  if (!kernel_mode.load()) RaiseException(EXCEPTION_PRIV_INSTRUCTION, 0, 0, nullptr);
  return device_profile().processor_id;
}

const char* const* display_profile_names() { return kProfileNames; }

// Detaches current_hardware first, so the next hardware() builds afresh. The fixed views are
// unmapped before drop closes the memfd.
void display_hardware_reset() {
  std::lock_guard hold(hardware_lock);
  Hardware* hw = current_hardware;
  current_hardware = nullptr;
  if (!hw) return;
  if (hw->frame_view) fault_trap_disarm(hw->frame_view - hw->profile.palette_bytes);
  for (auto [address, size] : hw->fixed_mappings) munmap(address, size);
  std::free(hw->overlay_surface);
  hw->frame.drop();
  hw->registers.drop();
  delete hw;
}

// A host pointer into the frame or the register page; null for any other range. Builds the
// hardware if needed.
uint8_t* physical_memory(uint32_t address, uint32_t size) {
  std::lock_guard hold(hardware_lock);
  Hardware& hw = hardware();
  for (PhysicalRange* range : {&hw.frame, &hw.registers}) {
    if (range->holds(address, size)) return range->host + (address - range->base);
  }
  return nullptr;
}

// Maps a program address back to a physical one: first through the fixed views, then through views
// recorded by VirtualCopy, looked up without the lock. The hardware is not built here.
bool device_memory_view(const void* address, uint32_t bytes, uint32_t* physical) {
  uintptr_t start = reinterpret_cast<uintptr_t>(address);
  {
    std::lock_guard hold(hardware_lock);
    if (current_hardware) {
      for (auto [view, size] : current_hardware->frame_views) {
        if (start >= view && uint64_t(start) + bytes <= uint64_t(view) + size) {
          *physical = current_hardware->frame.base + uint32_t(start - view);
          return true;
        }
      }
    }
  }
  return device_view_at(address, bytes, physical);
}

void gxdma_set_busy_polls(int polls) { dma_busy_polls.store(polls); }

// Zero when the profile has no LCD controller.
uint32_t lcd_register_base() {
  std::lock_guard hold(hardware_lock);
  return hardware().registers.base;
}

void display_set_orientation(DWORD dmdo) { display_orientation.store(dmdo); }

}  // namespace platform

using namespace platform;

// Only test queries that ask for the orientation succeed. They write back the current orientation
// and change nothing.
LONG ChangeDisplaySettingsEx(LPCWSTR, DEVMODEW* mode, HWND, DWORD flags, void*) {
  if (!mode || mode->dmSize < sizeof(DEVMODEW) || !(flags & CDS_TEST) || !(mode->dmFields & DM_DISPLAYORIENTATION))
    return DISP_CHANGE_BADMODE;
  mode->dmDisplayOrientation = display_orientation.load();
  return DISP_CHANGE_SUCCESSFUL;
}

BOOL AllKeys(BOOL all) { return all_keys.exchange(all ? TRUE : FALSE); }

// Returns the previous mode.
BOOL SetKMode(BOOL kernel) { return kernel_mode.exchange(kernel != FALSE) ? TRUE : FALSE; }

// With PAGE_PHYSICAL, the source is the physical address divided by 256: 0x00A3F000 becomes
// 0xA3F00000. The destination must be the page-aligned start of a reserved region large enough for
// the rounded size.
BOOL VirtualCopy(void* destination, void* source, DWORD size, DWORD protect) {
  uint32_t physical = uint32_t(reinterpret_cast<uintptr_t>(source));
  if (protect & PAGE_PHYSICAL) physical <<= 8;
  uintptr_t target = reinterpret_cast<uintptr_t>(destination);
  MEMORY_BASIC_INFORMATION region{};
  bool reserved = size != 0 && (target % kPage) == 0 && (physical % kPage) == 0 &&
                  VirtualQuery(destination, &region, sizeof(region)) == sizeof(region) &&
                  region.State == MEM_RESERVE && reinterpret_cast<uintptr_t>(region.BaseAddress) == target &&
                  region.RegionSize >= round_up(size, kPage);
  int fd = -1;
  uint32_t offset = 0;
  if (reserved) {
    std::lock_guard hold(hardware_lock);
    Hardware& hw = hardware();
    for (PhysicalRange* range : {&hw.frame, &hw.registers}) {
      // The whole page-rounded size must lie inside the range.
      if (range->holds(physical, round_up(size, kPage))) {
        fd = range->fd;
        offset = physical - range->base;
      }
    }
  }
  if (fd < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Replaces the reservation with a shared view of the memfd. note_device_view records it so
  // device_memory_view can translate back.
  void* view = mmap(destination, round_up(size, kPage), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, fd, offset);
  if (view == MAP_FAILED) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  note_device_view(destination, round_up(size, kPage), physical);
  return TRUE;
}
