// The sprite behaviour built-ins: procedure, id and collide strings, frame animation,
// velocity and direction, physics values, option bits, layer, parent and children, AI
// speed and lifetime, with their getters. A handle that is no live sprite changes
// nothing and reads as 0 (an empty text for the strings).
#include <cmath>
#include <cstring>

#include "display/device_services.h"
#include "foundation/numbers.h"
#include "foundation/program_context.h"
#include "foundation/runtime_error.h"
#include "foundation/runtime_memory.h"
#include "foundation/value_stack.h"
#include "foundation/hashes.h"
#include "game/draw_list.h"
#include "game/game_behaviour_builtins.h"
#include "game/game_math.h"
#include "game/rects.h"
#include "game/game_state.h"
#include "game/layers.h"
#include "game/sprite.h"
#include "game/sprite_geometry.h"
#include "game/number_list.h"
#include "game/sprite_handles.h"
#include "platform/kernel/memory.h"
#include "platform/kernel/types.h"
#include "vm/builtin_arguments.h"
#include "vm/builtin_registry.h"
#include "vm/script_threads.h"

namespace {

// Any option change whose given bits include this one marks the sprite list dirty, so the game
// loop rebuilds it.
constexpr uint64_t kOptionPlainBlit = 1ull << 25;
// setspritephysic sets this bit only when its enable argument is exactly 1; any other value clears
// it.
constexpr uint64_t kOptionPhysics = 1ull << 16;
// Any of these makes the game loop move the sprite its own way.
constexpr uint64_t kOptionMotionModes = (1ull << 49) | (1ull << 53) | (1ull << 57) | (1ull << 61);
// Multiplying degrees by this gives radians. set_velocity_along uses it only for angles off the
// four axes.
constexpr double kRadiansPerDegree = 0.017453292519944444;
// How far up a parent line is followed when looking for a loop.
constexpr int32_t kMaxParentLine = 4096;

// Results go onto the stack of the program now running, which is the one that called the built-in.
void push_result(double value) { stack_push_number(current_program, value); }

// A string field as the sprite's own text; none reads as an empty text.
void push_sprite_text(const char* text) {
  // Static, so the pointer pushed for a missing string stays valid after this function returns.
  static char empty[1] = "";
  stack_push_value(const_cast<char*>(text ? text : empty), 0, nullptr, 0);
}

// A script number as a signed 64-bit integer, truncated toward zero (NaN gives 0; the
// ends saturate).
int64_t truncate_to_int64(double value) {
  // NaN is handled first because every comparison with NaN is false and casting NaN to an integer
  // is undefined.
  if (std::isnan(value)) return 0;
  // The literal rounds to 2^63, one past INT64_MAX, so anything at or above it would overflow the
  // cast. For example, 1e19 gives INT64_MAX.
  if (value >= 9223372036854775807.0) return INT64_MAX;
  // -2^63 is exact and equals INT64_MIN, so values at or below it saturate there.
  if (value <= -9223372036854775808.0) return INT64_MIN;
  // Between the ends the cast truncates toward zero, so -3.7 gives -3.
  return static_cast<int64_t>(value);
}

// The highest frame index that has a frame rectangle.
int32_t last_existing_frame(const Sprite* sprite) {
  int32_t count = sprite->frame_count;
  // The count is capped at the slot count, so a larger frame_count cannot name a frame past the
  // frame array.
  if (count > kSpriteFrameSlots) count = kSpriteFrameSlots;
  // A count of 0 or 1 gives 0, and a count of 5 gives 4.
  return count > 1 ? count - 1 : 0;
}

// Negative frames become 0, and frames past the last existing one become it. With frame_count 3,
// frame 7 gives 2.
int32_t clamp_frame(const Sprite* sprite, int32_t frame) {
  if (frame < 0) return 0;
  int32_t last = last_existing_frame(sprite);
  return frame > last ? last : frame;
}

// A lower-cased copy of the text, or null when out of memory.
char* lower_case_copy(const char* text) {
  // The copy comes from the C runtime allocator, and the sprite later frees it with crt::free.
  char* copy = crt::_strdup(text);
  if (!copy) return nullptr;
  for (char* c = copy; *c; ++c) {
    // Only ASCII A to Z are lowered; every other byte stays as it is.
    if (*c >= 'A' && *c <= 'Z') *c = static_cast<char>(*c - 'A' + 'a');
  }
  return copy;
}

// The direction from (x1, y1) to (x2, y2) in degrees, 0 along +x growing toward +y.
double direction_degrees(double x1, double y1, double x2, double y2) {
  double dx = x2 - x1, dy = y2 - y1;
  // Equal points have no direction and read as 0.
  if (dx == 0 && dy == 0) return 0;
  // The axis cases are answered exactly before atan, which would divide by zero when dx is 0.
  if (dx == 0) return dy > 0 ? 90 : 270;
  if (dy == 0) return dx > 0 ? 0 : 180;
  // atan gives only -90 to 90 degrees, so the quadrant is fixed below.
  double r = std::atan(dy / dx);
  // In the left half-plane pi is added: dx -1, dy 1 gives -45 + 180 = 135. Lower right adds 2 pi:
  // dx 1, dy -1 gives -45 + 360 = 315, so results stay between 0 and 360.
  if (dx < 0) r += 3.14159265359;
  else if (dy < 0) r += 6.28318530718;
  return r * kDegreesPerRadian;
}

// Sets the velocity to speed along angle; the axis angles give exact components.
void set_velocity_along(Sprite* sprite, double angle, double speed) {
  // Only exactly 0, 90, 180, 270 and 360 skip trigonometry, so the tiny nonzero cos(90°) never
  // leaks into the other component. An angle such as 450 takes the general branch.
  if (angle == 0 || angle == 360) {
    sprite->vel_x = speed;
    sprite->vel_y = 0;
  } else if (angle == 180) {
    sprite->vel_x = -speed;
    sprite->vel_y = 0;
  } else if (angle == 90) {
    sprite->vel_x = 0;
    sprite->vel_y = speed;
  } else if (angle == 270) {
    sprite->vel_x = 0;
    sprite->vel_y = -speed;
  } else {
    double r = angle * kRadiansPerDegree;
    sprite->vel_x = std::cos(r) * speed;
    sprite->vel_y = std::sin(r) * speed;
  }
}

// The speed is the length of the velocity vector, so velocity (3, 4) gives 5.
double current_speed(const Sprite* sprite) {
  return std::sqrt(sprite->vel_x * sprite->vel_x + sprite->vel_y * sprite->vel_y);
}

// The game loop keeps a set of animated sprites; a speed that starts or stops animating
// the sprite makes it rebuild that set.
void note_animation_change(const Sprite* sprite, bool animated) {
  // Only a change between animated and not animated, compared with in_anim_list, dirties the list.
  if (animated != (sprite->in_anim_list != 0)) game.sprite_list_dirty = 1;
}

// ---- Plain fields ----

template <auto Field>
void get_integer_field() {
  // Field is a pointer to a Sprite data member, so one template serves every plain getter
  // registered below.
  Sprite* sprite = pop_live_sprite();
  push_result(sprite ? sprite->*Field : 0);
}

template <auto Field>
void get_real_field() {
  Sprite* sprite = pop_live_sprite();
  push_result(sprite ? sprite->*Field : 0.0);
}

template <auto Field>
void set_integer_field() {
  // The value is popped before the handle because it was pushed last. It is taken off even when
  // the handle is dead, so the stack stays balanced.
  int32_t value = pop_integer();
  if (Sprite* sprite = pop_live_sprite()) sprite->*Field = value;
}

template <auto Field>
void set_real_field() {
  double value = pop_number();
  if (Sprite* sprite = pop_live_sprite()) sprite->*Field = value;
}

template <auto Field>
void get_pointer_field() {
  Sprite* sprite = pop_live_sprite();
  // The stored pointer becomes a script address, and null reads as 0.
  push_result(sprite ? platform::address_of(sprite->*Field) : 0);
}

// ---- Procedure, identity and rectangles ----

void builtin_setspriteproc() {
  // The procedure is on top, pushed after the sprite handle.
  uint32_t number = pop_address();
  Sprite* sprite = pop_live_sprite();
  if (!sprite) return;
  // The game loop runs the procedure in the sprite's program: anything else is refused
  // with an error.
  ProgramContext* program = sprite->owner ? sprite->owner : current_program;
  auto* procedure = platform::pointer_from<InstructionNode>(number);
  // A null procedure passes the check and clears the handler.
  if (procedure && !is_program_procedure(program, procedure)) {
    runtime_error("setspriteproc: the handler is not a procedure of this program");
    return;
  }
  sprite->proc = procedure;
}

void builtin_setspriteid() {
  const char* id = pop_narrow_text();
  Sprite* sprite = pop_live_sprite();
  if (!sprite) return;
  // If the copy fails for lack of memory, the sprite is left with no id and id_hash 0.
  crt::free(sprite->id);
  sprite->id = lower_case_copy(id);
  sprite->id_hash = sprite->id ? hash_name_text(sprite->id) : 0;
  // Called last, after id and id_hash hold their new values.
  sprite_grid_reregister(sprite);
}

void builtin_spriteid() {
  Sprite* sprite = pop_live_sprite();
  push_sprite_text(sprite ? sprite->id : nullptr);
}

void builtin_setspritecollide() {
  const char* collide = pop_narrow_text();
  Sprite* sprite = pop_live_sprite();
  if (!sprite) return;
  // The old string and its parsed hashes go first; parse_collide_string then rebuilds the hashes
  // from the new lower-cased copy.
  crt::free(sprite->collide);
  collide_hashes_free(sprite);
  sprite->collide = lower_case_copy(collide);
  parse_collide_string(sprite);
  sprite_grid_reregister(sprite);
}

void builtin_spritecollide() {
  Sprite* sprite = pop_live_sprite();
  push_sprite_text(sprite ? sprite->collide : nullptr);
}

void builtin_spriterect() {
  Sprite* sprite = pop_live_sprite();
  if (!sprite) {
    push_result(0);
    return;
  }
  // The rectangle is handed to the program's owned allocations so it outlives the call. If the
  // program cannot take it, it is freed and 0 is pushed.
  auto* rect = static_cast<RECT*>(crt::malloc(sizeof(RECT)));
  if (rect && !context_own_allocation(current_program, rect, 0, kOwnedMemory)) {
    crt::free(rect);
    rect = nullptr;
  }
  if (rect) {
    rect->left = truncate_to_int(sprite->x);
    rect->top = truncate_to_int(sprite->y);
    // Summed in 64 bits and clamped, so a left near INT32_MAX plus a width cannot overflow. Left
    // 2147483600 with width 100 gives 2147483647.
    rect->right = clamp_to_int32(int64_t{rect->left} + sprite->drawn_width);
    rect->bottom = clamp_to_int32(int64_t{rect->top} + sprite->drawn_height);
  }
  push_result(platform::address_of(rect));
}

void builtin_setspriteindex() {
  int32_t index = pop_integer();
  if (Sprite* sprite = pop_live_sprite()) sprite->frame_index = clamp_frame(sprite, index);
}

// ---- Animation ----

void builtin_setspriteframes() {
  // Arguments come off last first, so restart, which was pushed last, is popped first.
  int32_t restart = pop_integer();
  int32_t loop = pop_integer();
  int32_t last = pop_integer();
  int32_t first = pop_integer();
  Sprite* sprite = pop_live_sprite();
  if (!sprite) return;
  // Both ends are clamped to existing frames. On a 4-frame sprite, frames 2 to 9 become 2 to 3.
  sprite->first_frame = clamp_frame(sprite, first);
  sprite->last_frame = clamp_frame(sprite, last);
  sprite->frame_loop = loop;
  sprite->current_loop = 0;
  // Only a nonzero restart rewinds to the first frame and resets the frame timer; otherwise the
  // current frame stays.
  if (restart != 0) {
    sprite->frame_index = sprite->first_frame;
    // The millisecond timer is cast to 32 bits to fit anim_last_ms.
    sprite->anim_last_ms = static_cast<int32_t>(display::timer_now_ms());
  }
}

void builtin_setspriteanimspeed() {
  int32_t speed = pop_integer();
  Sprite* sprite = pop_live_sprite();
  // An unchanged speed returns early, so no list rebuild is asked for.
  if (!sprite || sprite->anim_speed == speed) return;
  sprite->anim_speed = speed;
  note_animation_change(sprite, speed != 0);
}

void builtin_setspriteanimspeedvel() {
  double speed = pop_number();
  Sprite* sprite = pop_live_sprite();
  if (!sprite || sprite->anim_speed_vel == speed) return;
  sprite->anim_speed_vel = speed;
  note_animation_change(sprite, speed != 0);
}

// ---- Motion and physics ----

void builtin_setspritevellimits() {
  double high = pop_number();
  double low = pop_number();
  Sprite* sprite = pop_live_sprite();
  if (!sprite) return;
  // Both limits are stored as given, with no check of low against high.
  sprite->vel_limit_low = low;
  sprite->vel_limit_high = high;
}

void builtin_setspritedirection() {
  double speed = pop_number();
  double angle = pop_number();
  Sprite* sprite = pop_live_sprite();
  if (!sprite) return;
  // A speed of exactly -1 keeps the current speed and only turns the sprite. Velocity (3, 4) with
  // angle 0 becomes (5, 0).
  if (speed == -1.0) speed = current_speed(sprite);
  set_velocity_along(sprite, angle, speed);
}

void builtin_setspritevelocity() {
  double speed = pop_number();
  Sprite* sprite = pop_live_sprite();
  if (!sprite) return;
  // Keeps the direction and rescales it. Velocity (0, 2) with speed 5 becomes (0, 5). A sprite at
  // rest has direction 0, so it starts along +x.
  set_velocity_along(sprite, direction_degrees(0, 0, sprite->vel_x, sprite->vel_y), speed);
}

void builtin_spritedirection() {
  Sprite* sprite = pop_live_sprite();
  // The direction from the position to one step ahead equals the direction of the velocity itself.
  push_result(sprite ? direction_degrees(sprite->x, sprite->y, sprite->x + sprite->vel_x, sprite->y + sprite->vel_y)
                     : 0);
}

void builtin_spritevelocity() {
  Sprite* sprite = pop_live_sprite();
  push_result(sprite ? current_speed(sprite) : 0);
}

void builtin_setspritephysic() {
  double friction = pop_number();
  double elasticity = pop_number();
  double mass = pop_number();
  int32_t enable = pop_integer();
  Sprite* sprite = pop_live_sprite();
  if (!sprite) return;
  // Only exactly 1 enables physics; mass, elasticity and friction are stored either way.
  if (enable == 1) sprite->options |= kOptionPhysics;
  else sprite->options &= ~kOptionPhysics;
  sprite->mass = mass;
  sprite->elasticity = elasticity;
  sprite->friction = friction;
}

// ---- Options, layer, hierarchy and lifetime ----

// What follows every change of the option bits; bits are the ones the script gave.
void option_update(Sprite* sprite, uint64_t bits) {
  // bits holds the given bits, not the changed ones, so a bit that was already set still triggers
  // its update.
  if (bits & kOptionPlainBlit) game.sprite_list_dirty = 1;
  sprite_refresh_masks(sprite);
  // The screen rectangle is recomputed only when the given bits include kOptionFixedX or
  // kOptionFixedY.
  if (bits & (kOptionFixedX | kOptionFixedY)) sprite->screen_rect = compute_screen_rect(sprite, 0, 0);
  sprite_grid_reregister(sprite);
  // Derived from the final option set, so plain_motion is 1 only when no motion-mode bit remains
  // set.
  sprite->plain_motion = (sprite->options & kOptionMotionModes) ? 0 : 1;
  sprite_full_render_test(sprite);
}

// The signed result is reinterpreted as unsigned, so negative numbers give their two's-complement
// bits. For example, -1 sets all 64 bits.
uint64_t pop_option_bits() { return static_cast<uint64_t>(truncate_to_int64(pop_number())); }

void builtin_setspriteoptions() {
  uint64_t bits = pop_option_bits();
  Sprite* sprite = pop_live_sprite();
  if (!sprite) return;
  // Replaces every option bit, unlike addspriteoption and delspriteoption.
  sprite->options = bits;
  option_update(sprite, bits);
}

void builtin_addspriteoption() {
  uint64_t bits = pop_option_bits();
  Sprite* sprite = pop_live_sprite();
  if (!sprite) return;
  sprite->options |= bits;
  option_update(sprite, bits);
}

void builtin_delspriteoption() {
  uint64_t bits = pop_option_bits();
  Sprite* sprite = pop_live_sprite();
  if (!sprite) return;
  // A toggle of every given bit once any of them is set: given bits that were clear
  // become set.
  if (sprite->options & bits) sprite->options ^= bits;
  option_update(sprite, bits);
}

void builtin_spriteoptions() {
  Sprite* sprite = pop_live_sprite();
  // Read back through int64, so bit 63 shows as a negative number. A double keeps only 53
  // significant bits, so large bit patterns may lose low bits.
  push_result(sprite ? static_cast<double>(static_cast<int64_t>(sprite->options)) : 0);
}

void builtin_setspritelayer() {
  int32_t layer = pop_integer();
  Sprite* sprite = pop_live_sprite();
  if (!sprite) return;
  sprite->layer = layer;
  // The layer number is stored even when no record exists for it; the order and the layer's
  // settings then stay as they were.
  const LayerRecord* record = find_layer(layer);
  if (!record) return;
  int32_t old_order = sprite->order;
  sprite->order = record->order;
  copy_layer_to_sprite(record, sprite);
  // Geometry and draw state are marked dirty only when the order actually changed.
  if (sprite->order != old_order) {
    game.geometry_dirty = 1;
    game.draw_list_dirty = 1;
    game.draw_order_dirty = 1;
  }
}

void builtin_setspriteparent() {
  uint32_t parent_handle = pop_address();
  Sprite* sprite = pop_live_sprite();
  if (!sprite) return;
  Sprite* parent = live_sprite(parent_handle);
  // A nonzero handle that is no live sprite changes nothing, while handle 0 removes the parent.
  if (parent_handle != 0 && !parent) return;
  // A parent below the sprite in its own line would make the line a loop.
  int32_t hops = 0;
  // Walks up from the new parent for at most kMaxParentLine steps. Meeting the sprite means it is
  // already above the new parent. If A is B's parent, making B A's parent finds A one step up.
  for (Sprite* above = parent; above && hops < kMaxParentLine; above = above->parent, ++hops) {
    if (above == sprite && parent != sprite) return;
  }
  if (sprite->parent) node_list_remove_sprite(&sprite->parent->children, sprite);
  // A sprite given as its own parent is treated like no parent.
  if (!parent || parent == sprite) {
    sprite->parent = nullptr;
    return;
  }
  sprite->parent = parent;
  // The position shifts by the parent's position, and the node keeps the offset. A sprite at (5,
  // 5) under a parent at (100, 20) moves to (105, 25) with offset (5, 5).
  sprite->x += parent->x;
  sprite->y += parent->y;
  sprite->screen_rect = compute_screen_rect(sprite, 0, 0);
  // Appended after the parent's last child. If the node cannot be made, the sprite keeps its
  // parent but is not listed among the children.
  DrawListNode* node = node_list_append(&parent->children, node_list_last(parent->children));
  if (!node) return;
  node->sprite = sprite;
  node->a = truncate_to_int(sprite->x - parent->x);
  node->b = truncate_to_int(sprite->y - parent->y);
}

void builtin_spritechildren() {
  Variable* list = pop_whole_variable("spritechildren");
  Sprite* sprite = pop_live_sprite();
  // The builder fills the script's list; add returning false stops the walk, and finish gives the
  // number pushed.
  HandleListBuilder children(list);
  // A dead sprite gives an empty list.
  for (DrawListNode* node = sprite ? sprite->children : nullptr; node; node = node->next) {
    if (!children.add(platform::address_of(node->sprite))) break;
  }
  push_result(children.finish());
}

void builtin_clearspritechildren() {
  // Frees the nodes of the child list; the child sprites themselves stay.
  if (Sprite* sprite = pop_live_sprite()) node_list_free(&sprite->children);
}

void builtin_setspritelifetime() {
  int32_t lifetime = pop_integer();
  Sprite* sprite = pop_live_sprite();
  if (!sprite) return;
  sprite->lifetime = lifetime;
  // lifetime_start is set to now on every call, including when the lifetime is unchanged.
  sprite->lifetime_start = static_cast<int32_t>(display::timer_now_ms());
}

}  // namespace

void register_sprite_behaviour_builtins() {
  builtin_register("setspriteproc", builtin_setspriteproc);
  // spriteproc and spriteparent return the stored pointer as a script address, or 0.
  builtin_register("spriteproc", get_pointer_field<&Sprite::proc>);
  builtin_register("setspriteid", builtin_setspriteid);
  builtin_register("spriteid", builtin_spriteid);
  builtin_register("setspritecollide", builtin_setspritecollide);
  builtin_register("spritecollide", builtin_spritecollide);
  builtin_register("spriterect", builtin_spriterect);
  builtin_register("setspriteindex", builtin_setspriteindex);
  builtin_register("spriteindex", get_integer_field<&Sprite::frame_index>);
  builtin_register("spritecanmovex", get_integer_field<&Sprite::can_move_x>);
  builtin_register("spritecanmovey", get_integer_field<&Sprite::can_move_y>);

  builtin_register("setspriteframes", builtin_setspriteframes);
  builtin_register("spritefirstframe", get_integer_field<&Sprite::first_frame>);
  builtin_register("spritelastframe", get_integer_field<&Sprite::last_frame>);
  builtin_register("setspriteframeloop", set_integer_field<&Sprite::frame_loop>);
  builtin_register("spriteframeloop", get_integer_field<&Sprite::frame_loop>);
  builtin_register("setspritecurrentloop", set_integer_field<&Sprite::current_loop>);
  builtin_register("spritecurrentloop", get_integer_field<&Sprite::current_loop>);
  builtin_register("setspriteanimspeed", builtin_setspriteanimspeed);
  builtin_register("spriteanimspeed", get_integer_field<&Sprite::anim_speed>);
  builtin_register("setspriteanimspeedvel", builtin_setspriteanimspeedvel);
  builtin_register("spriteanimspeedvel", get_real_field<&Sprite::anim_speed_vel>);

  builtin_register("setspriteaccel", set_real_field<&Sprite::accel>);
  builtin_register("spriteaccel", get_real_field<&Sprite::accel>);
  builtin_register("setspritevelx", set_real_field<&Sprite::vel_x>);
  builtin_register("spritevelx", get_real_field<&Sprite::vel_x>);
  builtin_register("setspritevely", set_real_field<&Sprite::vel_y>);
  builtin_register("spritevely", get_real_field<&Sprite::vel_y>);
  builtin_register("setspritevellimits", builtin_setspritevellimits);
  builtin_register("spritevellimitlow", get_real_field<&Sprite::vel_limit_low>);
  builtin_register("spritevellimithigh", get_real_field<&Sprite::vel_limit_high>);
  builtin_register("setspritedirection", builtin_setspritedirection);
  builtin_register("setspritevelocity", builtin_setspritevelocity);
  builtin_register("spritedirection", builtin_spritedirection);
  builtin_register("spritevelocity", builtin_spritevelocity);
  builtin_register("setspritemass", set_real_field<&Sprite::mass>);
  builtin_register("spritemass", get_real_field<&Sprite::mass>);
  builtin_register("setspriteelasticity", set_real_field<&Sprite::elasticity>);
  builtin_register("spriteelasticity", get_real_field<&Sprite::elasticity>);
  builtin_register("setspritefriction", set_real_field<&Sprite::friction>);
  builtin_register("spritefriction", get_real_field<&Sprite::friction>);
  builtin_register("setspritegravity", set_real_field<&Sprite::gravity>);
  builtin_register("spritegravity", get_real_field<&Sprite::gravity>);
  builtin_register("setspritephysic", builtin_setspritephysic);
  builtin_register("setspriteaispeed", set_integer_field<&Sprite::ai_speed>);
  builtin_register("spriteaispeed", get_integer_field<&Sprite::ai_speed>);

  builtin_register("setspriteoptions", builtin_setspriteoptions);
  builtin_register("addspriteoption", builtin_addspriteoption);
  builtin_register("delspriteoption", builtin_delspriteoption);
  builtin_register("spriteoptions", builtin_spriteoptions);
  builtin_register("setspritelayer", builtin_setspritelayer);
  builtin_register("spritelayer", get_integer_field<&Sprite::layer>);
  builtin_register("setspriteparent", builtin_setspriteparent);
  builtin_register("spriteparent", get_pointer_field<&Sprite::parent>);
  builtin_register("spritechildren", builtin_spritechildren);
  builtin_register("clearspritechildren", builtin_clearspritechildren);
  builtin_register("setspritelifetime", builtin_setspritelifetime);
  builtin_register("spritelifetime", get_integer_field<&Sprite::lifetime>);
}
