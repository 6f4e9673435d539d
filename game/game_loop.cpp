// The game main loop and its event calls.
#include "game/game_loop.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "display/canvas.h"
#include "display/device_services.h"
#include "foundation/numbers.h"
#include "foundation/program_context.h"
#include "foundation/script_lock.h"
#include "foundation/variable.h"
#include "foundation/variable_store.h"
#include "game/collision_grid.h"
#include "game/collision_response.h"
#include "game/draw_list.h"
#include "game/rects.h"
#include "game/frame_builtins.h"
#include "game/game_state.h"
#include "game/particles.h"
#include "game/paths.h"
#include "game/sprite.h"
#include "game/sprite_geometry.h"
#include "game/sprite_render.h"
#include "game/sprite_timers.h"
#include "gui/event_bindings.h"
#include "gui/message_pump.h"
#include "gui/script_calls.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/time.h"
#include "platform/kernel/timed_waits.h"
#include "platform/user/messages.h"
#include "vm/applications.h"
#include "vm/builtin_arguments.h"
#include "vm/builtin_registry.h"
#include "vm/runtime_globals.h"
#include "vm/script_threads.h"

namespace {

constexpr uint64_t kOptionWrap = 1ull << 0;
constexpr uint64_t kOptionOnScreenOnly = 1ull << 9;
constexpr uint64_t kOptionNotProcessed = 1ull << 12;
constexpr uint64_t kOptionNoWorldFriction = 1ull << 13;
constexpr uint64_t kOptionAi = 1ull << 17;
constexpr uint64_t kOptionStopAnimWhenDone = 1ull << 18;
constexpr uint64_t kOptionCollisionChecks = 1ull << 24;
constexpr uint64_t kOptionAnimationOnly = 1ull << 25;
constexpr uint64_t kOptionHideWhenDone = 1ull << 41;
constexpr uint64_t kOptionBounces = 1ull << 45;

constexpr int32_t kPaintMessage = 15;
constexpr int32_t kTickMessage = 275;
constexpr int32_t kTimerMessage = 1027;
constexpr int32_t kAnimationDoneMessage = 1031;

SpriteWalk* innermost_walk = nullptr;

uint32_t handle_of(const void* pointer) { return platform::address_of(pointer); }

// An event value as the 32 bits of a window message's parameter.
uint32_t message_word(double value) { return uint32_t(int64_t(value)); }

// ---- The event trace (ZRK_EVENT_TRACE) ----

std::FILE* trace_file() {
  // Opened once, on first use. With the variable unset or empty, no file is opened and every trace
  // call returns at once. The file is never closed here, and each line is flushed as soon as it is
  // written.
  static std::FILE* file = [] {
    const char* path = std::getenv("ZRK_EVENT_TRACE");
    return path && *path ? std::fopen(path, "w") : nullptr;
  }();
  return file;
}

// Sprites are named by their creation number, the game window as "game": addresses differ
// from run to run.
void trace_value(std::FILE* file, double number) {
  // Zero is never looked up, so it prints as a plain 0 instead of matching a null window or
  // sprite. A value that is neither the game window nor a sprite prints as a signed integer: a
  // value of -1.0 prints as -1.
  uint32_t value = message_word(number);
  if (value != 0 && value == handle_of(game.game_window)) {
    std::fputs(" game", file);
  } else if (Sprite* sprite = value != 0 ? sprite_from_handle(value) : nullptr) {
    std::fprintf(file, " sprite%u", sprite->sequence);
  } else {
    std::fprintf(file, " %d", int32_t(value));
  }
}

// Writes one line per delivered event: timer milliseconds, target, message, both values and the
// final result. A game tick traces as "1234 game 275 0 0 -> 1".
void trace_event(uint32_t target, int32_t message, double value1, double value2, int32_t result) {
  std::FILE* file = trace_file();
  if (!file) return;
  std::fprintf(file, "%u", display::timer_now_ms());
  trace_value(file, target);
  std::fprintf(file, " %d", message);
  trace_value(file, value1);
  trace_value(file, value2);
  std::fprintf(file, " -> %d\n", result);
  std::fflush(file);
}

// A program that is gone or ending runs no more code.
bool program_may_run(ProgramContext* program) {
  // exiting_program is the program being torn down. It counts as unable to run even while it is
  // still loaded.
  return program && program_is_loaded(program) && exiting_program != program;
}

// Starts from the previous game.event_result, so a target with no procedure, or whose program may
// not run, passes on whatever the last event left. A nonzero result then hands the event to the
// window's event bindings, and their result replaces it. A zero result stops the event there.
// game.event_result always ends holding the latest result.
int32_t deliver_event(ProgramContext* program, InstructionNode* procedure, uint32_t target, int32_t message,
                      double value1, double value2) {
  int32_t result = game.event_result;
  if (procedure && program_may_run(program)) {
    result = run_script_procedure(program, procedure, double(target), message, value1, value2);
  }
  game.event_result = result;
  if (event_bindings && result != 0) {
    result = dispatch_window_event(window_from_number(int32_t(target)), uint32_t(message), message_word(value1),
                                   message_word(value2));
    game.event_result = result;
  }
  trace_event(target, message, value1, value2, result);
  return result;
}

// The particles' call of the game procedure (they offer the bindings themselves).
int32_t particle_game_procedure(int32_t message, uint32_t value1, uint32_t value2) {
  // Unlike deliver_event, this neither checks that the program may run nor offers the event to the
  // bindings. link_particles installs it only when the program may run at the moment of linking.
  uint32_t target = handle_of(game.game_window);
  int32_t result = run_script_procedure(game.game_program, game.game_proc, double(target), message, double(value1),
                                        double(value2));
  trace_event(target, message, value1, value2, result);
  return result;
}

void link_particles() {
  // Points the particle system at the live game fields instead of copying them, so later changes
  // to friction, gravity or time_step are seen without relinking. logic_step relinks before its
  // own particle pass, so the procedure pointer follows whether the game program can still run.
  game_links.friction = &game.friction;
  game_links.gravity = &game.gravity;
  game_links.time_step = &game.time_step;
  game_links.game_window = reinterpret_cast<const HWND*>(&game.game_window);
  game_links.call_game_procedure =
      game.game_proc && program_may_run(game.game_program) ? particle_game_procedure : nullptr;
}

// ---- Timing ----

int64_t counter_now() {
  LARGE_INTEGER now{};
  QueryPerformanceCounter(&now);
  return now.QuadPart;
}

// A cached reading of game.step_period_ticks. logic_step recomputes it whenever seen_period no
// longer matches.
struct StepTiming {
  int64_t period_ticks;     // absolute step period
  double period_ms;         // step period in ms, 1.0 when below a millisecond
  int64_t seen_period;      // step_period_ticks the values were computed from
};

StepTiming step_timing() {
  StepTiming timing{};
  timing.seen_period = game.step_period_ticks;
  // The absolute value is used for the tick comparison in run_engine. Below, the division falls
  // back to 1 tick per ms when the rate is unset. Example: 50000 ticks at 10000 per ms gives 5 ms;
  // 5000 ticks gives a quotient of 0, so period_ms becomes 1.0 and the time_step division never
  // divides by zero.
  timing.period_ticks = game.step_period_ticks < 0 ? -game.step_period_ticks : game.step_period_ticks;
  int64_t per_ms = game.perf_ticks_per_ms > 0 ? game.perf_ticks_per_ms : 1;
  int64_t quotient = game.step_period_ticks / per_ms;
  timing.period_ms = quotient == 0 ? 1.0 : double(quotient);
  return timing;
}

// True when the sprite's presence in the draw list agrees with whether it is in view. A mismatch
// means the list must be rebuilt.
bool draw_list_matches_view(const Sprite* sprite) { return (sprite->draw_node != nullptr) == sprite_in_view(sprite); }

// Rebuilds the view-bound sprites and the draw list only when the list is flagged dirty. The light
// pass runs only when geometry changed and map lighting is on.
void upkeep_draw_list() {
  if (game.draw_list_dirty) {
    refresh_view_bound_sprites();
    update_draw_list();
  }
  if (game.geometry_dirty && game.map_light) light_pass();
}

// The comparisons are strict, so rectangles that only share an edge do not meet: a.right 10 and
// b.left 10 give false.
bool rects_meet(const RECT& a, const RECT& b) {
  return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

double sign_of(double value) { return value < 0 ? -1.0 : 1.0; }

// With upper false, this raises a magnitude below low up to low. With upper true, it cuts a
// magnitude above high down to high. The sign is kept either way. Zero counts as positive, so a
// still sprite with low 2 gets a velocity of +2.
void limit_velocity(double* velocity, double low, double high, bool upper) {
  double magnitude = std::fabs(*velocity);
  if (!upper && magnitude < low) *velocity = sign_of(*velocity) * low;
  if (upper && magnitude > high) *velocity = sign_of(*velocity) * high;
}

// ---- Per-sprite steps ----

struct StepClock {
  // Shared by every sprite of one step: the clock reading, and whether the gravity and movement
  // periods have elapsed.
  uint32_t now_ms;
  bool gravity_due;
  bool move_due;
};

// An event may destroy the sprite, in which case sprite_walks_forget clears walk.current, or it
// may mark the sprite deleted. Either way the caller must stop touching the sprite.
bool gone(const SpriteWalk& walk, const Sprite* sprite) { return walk.current != sprite || sprite->deleted; }

// Steps the animation; false when an event removed the sprite.
bool animate(SpriteWalk& walk, Sprite* sprite, uint32_t now) {
  // anim_speed_vel ties the frame delay to the speed. For example, 2 times a velocity of (3,4)
  // gives an anim_speed of 10.
  if (sprite->anim_speed_vel != 0) {
    sprite->anim_speed =
        truncate_to_int(sprite->anim_speed_vel * std::sqrt(sprite->vel_x * sprite->vel_x + sprite->vel_y * sprite->vel_y));
  }
  // No frame step happens if any of these hold: the animation is stopped, there is no surface, the
  // sprite is hidden, the loops are done (current_loop -1), or the delay has not passed. The
  // unsigned subtraction keeps the delay test right across a wrap of the millisecond timer.
  if (sprite->anim_speed == 0 || !sprite->surface || !sprite->visible || sprite->current_loop == -1 ||
      int32_t(now - uint32_t(sprite->anim_last_ms)) < sprite->anim_speed) {
    return true;
  }
  bool wrapped = false;
  // A first frame above the last frame plays backwards. Either way, passing the end restarts at
  // first_frame and counts as one wrap.
  if (sprite->first_frame <= sprite->last_frame) {
    if (++sprite->frame_index > sprite->last_frame) {
      sprite->frame_index = sprite->first_frame;
      wrapped = true;
    }
  } else if (--sprite->frame_index < sprite->last_frame) {
    sprite->frame_index = sprite->first_frame;
    wrapped = true;
  }
  sprite->anim_last_ms = int32_t(now);
  // A frame_loop of -1 loops for ever. Otherwise, once the count of wraps reaches frame_loop, the
  // animation ends on its last frame.
  if (!wrapped || sprite->frame_loop == -1) return true;
  if (++sprite->current_loop != sprite->frame_loop) return true;
  sprite->current_loop = -1;
  sprite->frame_index = sprite->last_frame;
  if (sprite->options & kOptionStopAnimWhenDone) sprite->anim_speed = 0;
  if (sprite->options & kOptionHideWhenDone) {
    sprite->visible = 0;
    if (sprite_in_grid(sprite)) grid_remove_sprite(sprite);
    game.geometry_dirty = game.draw_list_dirty = 1;
  }
  // The game procedure hears of the finished animation first. Only a nonzero result passes it on
  // to the sprite's own procedure. The sprite is checked after each call, since either procedure
  // may remove it.
  int32_t result = game_event(kAnimationDoneMessage, handle_of(sprite), 0);
  if (gone(walk, sprite)) return false;
  if (result != 0) sprite_event(sprite, kAnimationDoneMessage, 0, 0);
  return !gone(walk, sprite);
}

bool run_timers(SpriteWalk& walk, Sprite* sprite, uint32_t now) {
  // The callback sends one timer message per fired timer. A false return reports that an event
  // removed the sprite.
  bool stays = run_sprite_timers(sprite, now, [&](uint32_t id, int32_t argument) {
    sprite_event(sprite, kTimerMessage, id, argument);
    return !gone(walk, sprite);
  });
  if (!stays) return false;
  // Resetting event_result to 1 means the next event to a target without a procedure still goes on
  // to the bindings.
  game.event_result = 1;
  return true;
}

void apply_gravity(Sprite* sprite) {
  // Gravity scales with mass + 1 and the time step, and game.step_gravity records the total
  // applied. The fall is tested one step ahead. Staying on the same pixel row just adds the speed.
  // A move onto a row where contacts_unchanged_at holds restores y from prev_y, and stops vertical
  // speed for a sprite that neither bounces nor has elasticity.
  double g = (sprite->mass + 1) * game.gravity * game.time_step;
  game.step_gravity = g;
  double v = sprite->vel_y + g;
  int32_t ny = truncate_to_int(sprite->y + v * game.time_step);
  if (ny == truncate_to_int(sprite->y)) {
    sprite->vel_y = v;
  } else if (contacts_unchanged_at(sprite, truncate_to_int(sprite->x), ny)) {
    if (sprite->prev_y != 0) sprite->y = sprite->prev_y;
    if (!(sprite->options & kOptionBounces) && sprite->elasticity == 0) sprite->vel_y = 0;
  } else {
    sprite->vel_y = v;
  }
  // The sprite's own gravity adds on top, without a time_step factor on the speed it adds. It is
  // withheld only when it would carry the sprite to a new row where contacts_unchanged_at holds.
  if (sprite->gravity != 0) {
    double g2 = (sprite->mass + 1) * sprite->gravity;
    game.step_gravity += g2;
    int32_t ny2 = truncate_to_int(g2 * game.time_step + sprite->vel_y + sprite->y);
    if (!(ny2 != truncate_to_int(sprite->y) && contacts_unchanged_at(sprite, truncate_to_int(sprite->x), ny2))) {
      sprite->vel_y += g2;
    }
  }
}

// The tests run in order (left past right, top past bottom, right before left, bottom before top),
// so only one axis moves per call. Sizes are computed in 64 bits and clamped. Example: with a
// border of 0..640, a 32-wide rectangle whose left passes 640 puts x at 0 - 32 + 1 = -31.
void wrap_at_border(Sprite* sprite) {
  const RECT& rect = sprite->screen_collide_rect;
  const RECT& border = game.border;
  bool wrapped = true;
  if (rect.left > border.right) {
    sprite->x = clamp_to_int32(int64_t{border.left} - (int64_t{rect.right} - rect.left) + 1);
  } else if (rect.top > border.bottom) {
    sprite->y = clamp_to_int32(int64_t{border.top} - (int64_t{rect.bottom} - rect.top) + 1);
  } else if (rect.right < border.left) {
    sprite->x = clamp_to_int32(int64_t{rect.left} - sprite->screen_rect.left + border.right - 1);
  } else if (rect.bottom < border.top) {
    sprite->y = clamp_to_int32(int64_t{rect.top} - sprite->screen_rect.top + border.bottom - 1);
  } else {
    wrapped = false;
  }
  // The screen rectangle must follow the new position before any collision or view test reads it.
  if (wrapped) sprite->screen_rect = compute_screen_rect(sprite, 0, 0);
}

// Friction takes its fraction off each axis first: vel_x 10 with friction 0.1 becomes 9. Then
// accel is added to both axes, and the position advances by velocity times time_step. If the whole
// pixel matches px, py, the screen rectangle is left as it is.
void move(Sprite* sprite, int32_t px, int32_t py) {
  if (!(sprite->options & kOptionNoWorldFriction) && game.friction != 0) {
    sprite->vel_x -= sprite->vel_x * game.friction;
    sprite->vel_y -= sprite->vel_y * game.friction;
  }
  sprite->vel_x += sprite->accel;
  sprite->vel_y += sprite->accel;
  sprite->x += sprite->vel_x * game.time_step;
  sprite->y += sprite->vel_y * game.time_step;
  if (truncate_to_int(sprite->x) == px && truncate_to_int(sprite->y) == py) return;
  sprite->screen_rect = compute_screen_rect(sprite, 0, 0);
  if (sprite->options & kOptionWrap) wrap_at_border(sprite);
}

// prev_x and prev_y become the next step's starting pixel, which apply_gravity also uses to
// restore y.
void end_sprite_step(Sprite* sprite) {
  sprite->first_step = 0;
  sprite->prev_x = truncate_to_int(sprite->x);
  sprite->prev_y = truncate_to_int(sprite->y);
}

// One sprite of the logic step; full is the full engine.
void process_sprite(SpriteWalk& walk, Sprite* sprite, const StepClock& clock, bool full) {
  // Only the full engine handles lifetime, animation, velocity limits, gravity, movement and the
  // draw-list and collision follow-up. Both engines run timers and AI ticks. An expired lifetime
  // only marks the sprite deleted; process_sprites destroys it when the walk next reaches it.
  if ((sprite->options & kOptionNotProcessed) || sprite->paused) return;
  uint32_t now = clock.now_ms;
  if (full) {
    if (sprite->lifetime != 0 && int32_t(now - uint32_t(sprite->lifetime_start)) >= sprite->lifetime) {
      sprite->deleted = 1;
      return;
    }
    if (!animate(walk, sprite, now)) return;
  }
  if (sprite->options & kOptionAnimationOnly) return;
  // Both minimum passes run before both maximum passes, so the maximum wins when the two limits
  // conflict.
  if (full && (sprite->vel_limit_low != 0 || sprite->vel_limit_high != 0)) {
    limit_velocity(&sprite->vel_x, sprite->vel_limit_low, sprite->vel_limit_high, false);
    limit_velocity(&sprite->vel_y, sprite->vel_limit_low, sprite->vel_limit_high, false);
    limit_velocity(&sprite->vel_x, sprite->vel_limit_low, sprite->vel_limit_high, true);
    limit_velocity(&sprite->vel_y, sprite->vel_limit_low, sprite->vel_limit_high, true);
  }
  if (!run_timers(walk, sprite, now)) return;
  int32_t px, py;
  // The first step has no previous position, so the current pixel is used.
  if (sprite->first_step) {
    px = truncate_to_int(sprite->x);
    py = truncate_to_int(sprite->y);
  } else {
    px = truncate_to_int(sprite->prev_x);
    py = truncate_to_int(sprite->prev_y);
  }
  bool processed = true;
  // An AI sprite with ai_speed -1 is processed every step. Otherwise it waits ai_speed
  // milliseconds between processed steps. OnScreenOnly skips sprites that are hidden or whose
  // screen rectangle misses the view.
  if ((sprite->options & kOptionAi) && sprite->ai_speed != -1) {
    if (int32_t(now - uint32_t(sprite->ai_last_ms)) < sprite->ai_speed) processed = false;
    else sprite->ai_last_ms = int32_t(now);
  }
  if ((sprite->options & kOptionOnScreenOnly) && (!sprite->visible || !rects_meet(sprite->screen_rect, game.view_rect))) {
    processed = false;
  }
  // Cleared per sprite, so step_gravity holds only this sprite's gravity while its events run.
  game.step_gravity = 0;
  if (processed) {
    if (full && clock.gravity_due && sprite->mass != 0) apply_gravity(sprite);
    if (full && clock.move_due && (sprite->vel_x != 0 || sprite->vel_y != 0)) move(sprite, px, py);
    if (sprite->options & kOptionAi) {
      sprite_event(sprite, kTickMessage, truncate_to_int(sprite->x), truncate_to_int(sprite->y));
      if (gone(walk, sprite)) return;
    }
    // moved_flag forces the follow-up even without a pixel change. In isometric display, any move
    // rebuilds the draw list. Otherwise the list is rebuilt only when the sprite's listing no
    // longer matches the view.
    bool moved = truncate_to_int(sprite->x) != px || truncate_to_int(sprite->y) != py;
    if (full && (moved || sprite->moved_flag)) {
      sprite->moved_flag = 0;
      if (game.iso_display || !draw_list_matches_view(sprite)) game.draw_list_dirty = 1;
      if ((sprite->options & kOptionCollisionChecks) && sprite->visible) {
        collide_moved_sprite(sprite, px, py);
        if (gone(walk, sprite)) return;
      }
    }
  }
  // Skipped sprites reach this line too, so their previous position still follows them.
  end_sprite_step(sprite);
}

void process_sprites(const StepClock& clock, bool full) {
  // The sprites listed when the step begins: those its events make wait for the next step,
  // or events that make a sprite each time they run would never let the step end. Sprites
  // made later are linked after `last`, with higher sequence numbers.
  SpriteWalk walk;
  // next is read before the sprite is processed, so the current sprite may be destroyed mid-walk.
  // sprite_walks_forget moves next and last on when their sprites go.
  walk.next = game.sprite_list_head;
  walk.last = game.sprite_list_tail;
  while (walk.next && walk.last && walk.next->sequence <= walk.last->sequence) {
    Sprite* sprite = walk.next;
    walk.current = sprite;
    walk.next = sprite->next;
    // A sprite marked deleted is freed when the walk reaches it.
    if (sprite->deleted) {
      destroy_sprite(sprite);
      continue;
    }
    process_sprite(walk, sprite, clock, full);
    // g_shut from an event: nothing is left to walk.
    if (!game.game_window) return;
  }
}

// ---- The loop ----

double number_of(const Variable* variable, double fallback) { return variable ? variable->number : fallback; }

// step_elapsed_ms counts the whole milliseconds since the last step. With limit_pps set, the
// overrun past that many milliseconds becomes extra ticks on run_engine's frame wait. Example: 25
// ms elapsed, a limit of 16 and 10000 ticks per ms give 90000 extra ticks. An underrun gives 0.
void logic_step(StepTiming& timing, int64_t now, uint32_t now_ms, bool full) {
  if (game.step_period_ticks != timing.seen_period) timing = step_timing();
  int64_t per_ms = game.perf_ticks_per_ms > 0 ? game.perf_ticks_per_ms : 1;
  game.step_elapsed_ms = (now - game.last_step_ticks) / per_ms;
  double limit_pps = number_of(limit_pps_variable, 0);
  if (limit_pps != 0) {
    int64_t extra = (game.step_elapsed_ms - int64_t(truncate_to_int(limit_pps))) * game.perf_ticks_per_ms;
    game.extra_frame_wait_ticks = extra < 0 ? 0 : extra;
  }
  game.last_step_ticks = now;
  // Only the full engine runs the automatic particle pass. An event during the pass may shut the
  // game, which is checked before anything else runs.
  if (full && particle_list && particles_auto_process) {
    link_particles();
    particles_process(0);
    if (!game.game_window) return;
  }
  upkeep_draw_list();
  // time_step is the elapsed time measured in step periods: 10 ms over a 5 ms period gives 2.0. It
  // is capped by the script's delta limit, which defaults to 10. The script's delta variable is
  // written only when the value changes.
  game.time_step = double(game.step_elapsed_ms) / timing.period_ms;
  double delta_limit = number_of(delta_limit_variable, 10.0);
  if (game.time_step > delta_limit) game.time_step = delta_limit;
  if (delta_variable && delta_variable->number != game.time_step) {
    set_variable(delta_variable, nullptr, game.time_step, nullptr, 0);
  }
  StepClock clock{now_ms, false, false};
  // A period of -1 makes gravity, and below it movement, due on every step. The 64-bit difference
  // keeps the comparison signed.
  if (game.gravity_period_ms == -1 || int64_t(now_ms) - int64_t(game.gravity_last_ms) >= game.gravity_period_ms) {
    clock.gravity_due = true;
    game.gravity_last_ms = now_ms;
  }
  if (game.move_period_ms == -1 || int64_t(now_ms) - int64_t(game.move_last_ms) >= game.move_period_ms) {
    clock.move_due = true;
    game.move_last_ms = now_ms;
  }
  process_sprites(clock, full);
  if (!game.game_window) return;
  // With a timer of -1, the game tick fires every step and its last time is not updated. A shut
  // during the tick skips following paths.
  if (game.game_timer_ms == -1 || int64_t(now_ms) - int64_t(game.game_timer_last_ms) >= game.game_timer_ms) {
    if (game.game_timer_ms != -1) game.game_timer_last_ms = now_ms;
    game_event(kTickMessage, 0, 0);
    if (!game.game_window) return;
  }
  if (full) follow_paths();
}

// One message of the queue; true when the loop must end.
bool take_message(bool wait, bool* took) {
  // In wait mode GetMessageW blocks, and its 0 or -1 result counts as no message.
  MSG message{};
  BOOL got;
  if (wait) {
    got = GetMessageW(&message, nullptr, 0, 0) > 0;
  } else {
    // A peek is a blocking point while script threads live: they take their turns at each
    // pass, and under the virtual clock an empty peek's millisecond goes by turns with
    // their waits, so their time moves as the loop's does.
    std::optional<ScriptLockYield> waiting;
    // The yield lasts only for the peek; it is released when the optional leaves scope.
    if (script_threads_alive() > 0) waiting.emplace();
    got = PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE);
  }
  *took = got != 0;
  // A loop without an end that finds nothing waits for input in each pass: headless, with
  // nothing to come, the run ends as the idle rule says.
  if (!got && !wait && game.loop_duration_ms < 0) platform::end_endless_wait_if_idle();
  if (!got) return false;
  // Only the end-program message addressed to the game window ends the loop, and that message is
  // still dispatched first.
  bool ends_loop = message.message == kEndProgramMessage && message.hwnd == game.game_window;
  translate_and_dispatch(&message);
  return ends_loop;
}

// The loop's program ended or is ending (killapp, its first form closed): nothing of it
// may run any more.
bool program_gone(ProgramContext* program) { return program && !program_may_run(program); }

// A loop with a duration ends by itself, as a delay does, so a headless run waits it out
// however long it lasts; one without (-1) ends only by what the program or input does.
uint64_t loop_end_microseconds(int32_t duration_ms) {
  // UINT64_MAX means no deadline. A duration of 1000 ms gives now plus 1001000 microseconds.
  if (duration_ms < 0) return UINT64_MAX;
  // The loop looks at the time in whole milliseconds: its last look may fall a millisecond
  // past the duration.
  return platform::clock_now_microseconds() + (uint64_t(duration_ms) + 1) * 1000u;
}

void run_engine(bool full) {
  // The deadline holds for the whole loop and ends with it.
  platform::TimedWait timed(loop_end_microseconds(game.loop_duration_ms));
  game.loop_running = 1;
  game.loop_start_ms = display::timer_now_ms();
  game.last_frame_ticks = 0;
  // The program is captured at the start, so the loop stops when that program goes, even if
  // game.game_program changes.
  ProgramContext* program = game.game_program;
  StepTiming timing = step_timing();
  int64_t previous = counter_now();
  for (;;) {
    uint32_t now_ms = display::timer_now_ms();
    int64_t now = counter_now();
    // If the counter goes backwards, both the step clock and the frame clock restart at the new
    // reading.
    if (now < previous) game.last_step_ticks = game.last_frame_ticks = now;
    previous = now;
    if (game.loop_duration_ms != -1 && double(now_ms - game.loop_start_ms) >= double(game.loop_duration_ms)) break;
    if (game.game_window && !IsWindow(game.game_window)) break;
    if (program_gone(program) || quit_flag) break;
    bool took = false;
    // A nonzero game_state waits for a message instead of peeking. In state 0, any message taken
    // restarts the pass, so the queue drains before a frame or step. States other than 0 and 3
    // only begin and present the canvas scene per message. State 3 goes on to frame and step after
    // each message.
    if (take_message(game.game_state != 0, &took)) break;
    if (program_gone(program) || quit_flag) break;
    if (took && game.game_state == 0) continue;
    if (!game.game_window) break;
    if (!IsWindow(game.game_window)) break;
    if (game.game_state != 0 && game.game_state != 3) {
      if (game.window_canvas) {
        display::canvas_begin_scene(game.window_canvas);
        display::canvas_present(game.window_canvas, nullptr);
      }
      continue;
    }
    // A frame is due once frame_period_ticks plus any extra wait from limit_pps have passed. With
    // autodraw_mode 0, only the frame clock is reset.
    if (now - game.last_frame_ticks >= game.frame_period_ticks + game.extra_frame_wait_ticks) {
      game.last_frame_ticks = now;
      if (game.autodraw_mode != 0) draw_game_frame();
      if (!game.game_window || program_gone(program)) break;
    }
    // A step runs once its period has passed. Time beyond the period is carried in time_step, not
    // made up by extra steps.
    if (now - game.last_step_ticks < timing.period_ticks) continue;
    logic_step(timing, now, now_ms, full);
  }
  // The loop leaves only by break, so every exit clears loop_running.
  game.loop_running = 0;
}

void run_engine_with_duration(bool full) {
  // The duration is popped from the script's arguments; -1 runs until the program or input ends
  // the loop.
  game.loop_duration_ms = pop_integer();
  game.fps_sample_count = 0;
  run_engine(full);
}

// g_mainloop runs the full engine. g_mainloop2 runs only timers, AI ticks and the game tick.
void builtin_g_mainloop() { run_engine_with_duration(true); }

void builtin_g_mainloop2() { run_engine_with_duration(false); }

}  // namespace

// Each walk pushes itself when constructed and pops itself when destroyed, so nested walks must
// end in the reverse order of starting.
SpriteWalk::SpriteWalk() : outer(innermost_walk) { innermost_walk = this; }

SpriteWalk::~SpriteWalk() { innermost_walk = outer; }

// Must run while the sprite's next and prev links are still set. current becomes null, so gone()
// reports the sprite, and next and last step to its neighbours.
void sprite_walks_forget(Sprite* sprite) {
  for (SpriteWalk* walk = innermost_walk; walk; walk = walk->outer) {
    if (walk->current == sprite) walk->current = nullptr;
    if (walk->next == sprite) walk->next = sprite->next;
    if (walk->last == sprite) walk->last = sprite->prev;
  }
}

int32_t game_event(int32_t message, double value1, double value2) {
  return deliver_event(game.game_program, game.game_proc, handle_of(game.game_window), message, value1, value2);
}

// A sprite's events run in the program that owns the sprite, with the sprite's handle as the
// target.
int32_t sprite_event(Sprite* sprite, int32_t message, double value1, double value2) {
  return deliver_event(sprite->owner, sprite->proc, handle_of(sprite), message, value1, value2);
}

void run_game_loop() { run_engine(true); }

void run_game_loop2() { run_engine(false); }

// A single step outside the loop. The timing is fresh on each call, and the elapsed time counts
// from whatever last_step_ticks holds.
void run_game_logic_step(bool full) {
  StepTiming timing = step_timing();
  logic_step(timing, counter_now(), display::timer_now_ms(), full);
}

void register_game_loop_builtins() {
  install_sprite_mouse_events();
  builtin_register("g_mainloop", builtin_g_mainloop);
  builtin_register("g_mainloop2", builtin_g_mainloop2);
}
