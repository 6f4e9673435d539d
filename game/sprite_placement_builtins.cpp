// Where a sprite stands, whether it shows, and how it looks: the setters store a field
// and run the update steps that keep the sprite's rectangles, masks, grid cells and
// renderer choice in step; the getters give the field back.
#include <cmath>
#include <type_traits>

#include "display/surface.h"
#include "foundation/numbers.h"
#include "foundation/program_context.h"
#include "foundation/value_cell.h"
#include "foundation/value_stack.h"
#include "foundation/variable_store.h"
#include "game/game_state.h"
#include "game/rects.h"
#include "game/sprite.h"
#include "game/sprite_arguments.h"
#include "game/sprite_builtins.h"
#include "game/sprite_geometry.h"
#include "game/sprite_handles.h"
#include "game/sprite_updates.h"
#include "platform/kernel/types.h"
#include "vm/builtin_arguments.h"
#include "vm/builtin_registry.h"

namespace {

// ---- Fields without further steps ----

template <int32_t Sprite::*Field>
void get_integer_field() {
  // Template over a pointer to an int32_t field of Sprite. Each getter registered below is one
  // instantiation. It pushes 0 when the handle gives no live sprite, so a script can't tell that
  // case from a stored 0.
  Sprite* sprite = pop_live_sprite();
  push_sprite_result(sprite ? sprite->*Field : 0);
}

// Same as get_integer_field but for double fields. The fallback is 0.0.
template <double Sprite::*Field>
void get_real_field() {
  Sprite* sprite = pop_live_sprite();
  push_sprite_result(sprite ? sprite->*Field : 0.0);
}

// Only the field is stored; no rectangle, mask, grid or renderer step follows, so these fields
// must not feed any of them.
template <int32_t Sprite::*Field>
void set_integer_field() {
  // The value is popped before the sprite because it is the last argument and so sits on top of
  // the stack.
  int32_t value = pop_integer();
  if (Sprite* sprite = pop_live_sprite()) sprite->*Field = value;
}

template <double Sprite::*Field>
void set_real_field() {
  double value = pop_number();
  if (Sprite* sprite = pop_live_sprite()) sprite->*Field = value;
}

// ---- Position and visibility ----

// Stores a new position and runs the placement update; an unchanged one does nothing.
void place_at(Sprite* sprite, double x, double y) {
  // Exact comparison of doubles: any difference at all, even a tiny one, counts as a move and runs
  // the update.
  if (x == sprite->x && y == sprite->y) return;
  sprite->x = x;
  sprite->y = y;
  // Both coordinates are stored before the update, so it sees the new pair and not a half-moved
  // sprite.
  update_sprite_placement(sprite);
}

void builtin_issprite() {
  Sprite* sprite = pop_live_sprite();
  // Gives 1 only when the handle resolves and the sprite is not marked deleted.
  push_sprite_result(sprite && !sprite->deleted ? 1 : 0);
}

void builtin_movesprite() {
  // Arguments come off in reverse order: y was pushed last, so it is popped first.
  double y = pop_number();
  double x = pop_number();
  if (Sprite* sprite = pop_live_sprite()) place_at(sprite, x, y);
}

void builtin_relmovesprite() {
  double dy = pop_number();
  double dx = pop_number();
  Sprite* sprite = pop_live_sprite();
  // The new position is relative to the parent, not to the sprite itself: parent at (100, 50) with
  // dx 10 and dy -5 gives (110, 45). A sprite with no parent is left where it is.
  if (sprite && sprite->parent) place_at(sprite, sprite->parent->x + dx, sprite->parent->y + dy);
}

void builtin_offsetsprite() {
  double dy = pop_number();
  double dx = pop_number();
  // Relative to the sprite's own position, unlike relmovesprite.
  if (Sprite* sprite = pop_live_sprite()) place_at(sprite, sprite->x + dx, sprite->y + dy);
}

void builtin_setspritex() {
  double x = pop_number();
  // Keeps y, so place_at's unchanged test reduces to x alone.
  if (Sprite* sprite = pop_live_sprite()) place_at(sprite, x, sprite->y);
}

void builtin_setspritey() {
  double y = pop_number();
  if (Sprite* sprite = pop_live_sprite()) place_at(sprite, sprite->x, y);
}

void builtin_spritex() {
  Sprite* sprite = pop_live_sprite();
  // The position is held as a real; this getter reports it as an integer through truncate_to_int.
  push_sprite_result(sprite ? truncate_to_int(sprite->x) : 0);
}

void builtin_spritey() {
  Sprite* sprite = pop_live_sprite();
  push_sprite_result(sprite ? truncate_to_int(sprite->y) : 0);
}

void builtin_spritepos() {
  // The two output arguments are taken as whole cells, not numbers, so they can be written back.
  // They are copied before the sprite handle under them is popped.
  const ValueCell y_cell = *stack_pop(current_program);
  const ValueCell x_cell = *stack_pop(current_program);
  Sprite* sprite = pop_live_sprite();
  // With no live sprite neither output is written.
  if (!sprite) return;
  store_number_argument(x_cell, sprite->x, "spritepos");
  store_number_argument(y_cell, sprite->y, "spritepos");
}

void builtin_adjustspriterect() {
  Sprite* sprite = pop_live_sprite();
  if (!sprite) return;
  // No field changes here: the screen rectangle is recomputed from the current fields with zero
  // offsets, then the renderer choice and the view change follow.
  sprite->screen_rect = compute_screen_rect(sprite, 0, 0);
  sprite_full_render_test(sprite);
  note_sprite_view_change(sprite);
}

void builtin_showsprite() {
  int32_t visible = pop_integer();
  Sprite* sprite = pop_live_sprite();
  if (!sprite) return;
  int32_t old = sprite->visible;
  sprite->visible = visible;
  // Re-registration in the grid runs even when visibility did not change.
  sprite_grid_reregister(sprite);
  // Direct children only; theirs keep their own visibility.
  for (Sprite* child = game.sprite_list_head; child; child = child->next) {
    if (child->parent != sprite) continue;
    child->visible = visible;
    sprite_grid_reregister(child);
  }
  // The dirty flags follow only the sprite's own old value; a child whose visibility changed while
  // the parent's stayed the same sets no flag.
  if (visible != old) {
    game.geometry_dirty = 1;
    game.draw_list_dirty = 1;
  }
}

void builtin_spritevisible() {
  Sprite* sprite = pop_live_sprite();
  push_sprite_result(sprite ? sprite->visible : 0);
}

// ---- Appearance ----

// Brings an angle below 0 up by turns and one above 359 down by turns, so 359.5 becomes
// -0.5 and whole degrees end in 0..359. An angle that is not finite becomes 0.
double wrap_sprite_angle(double angle) {
  // NaN and the infinities cannot be wrapped by the loops below, which would never end for an
  // infinity.
  if (!std::isfinite(angle)) return 0.0;
  // Far-off angles are brought near first, so the turns below stay few.
  if (std::fabs(angle) > 360.0 * 1024) angle = std::fmod(angle, 360.0);
  while (angle < 0.0) angle += 360.0;
  while (angle > 359.0) angle -= 360.0;
  return angle;
}

// The offset brought into 0..extent: above the extent it is brought down by whole
// extents (an exact multiple gives the extent itself), below 0 up. Without an extent
// there is nothing to scroll through: 0.
int32_t wrap_offset(int32_t offset, int32_t extent) {
  // Also keeps the modulo below from dividing by zero.
  if (extent <= 0) return 0;
  // Widened to 64 bits for the arithmetic below.
  int64_t value = offset;
  // With extent 100: 250 gives 249 % 100 + 1 = 50, and 200 gives 100 rather than 0.
  if (value > extent) value = (value - 1) % extent + 1;
  // With extent 100: -30 gives (-30 + 100) % 100 = 70, and -100 gives 0. Values from 0 to the
  // extent pass through both tests unchanged.
  if (value < 0) value = (value % extent + extent) % extent;
  return int32_t(value);
}

// Stores a field that decides between the plain blit and the renderer, then decides.
template <typename Value, Value Sprite::*Field>
void set_looks_field() {
  Value value;
  // The field's type picks the pop at compile time: pop_number for double fields, pop_integer for
  // the rest.
  if constexpr (std::is_same_v<Value, double>) value = pop_number();
  else value = pop_integer();
  Sprite* sprite = pop_live_sprite();
  if (!sprite) return;
  // No unchanged check, so the renderer test runs on every call.
  sprite->*Field = value;
  sprite_full_render_test(sprite);
}

// The steps after a change of how much of the picture is drawn.
void reshape(Sprite* sprite) {
  // Order matters: the masks and the renderer choice are derived after the screen rectangle has
  // been recomputed.
  sprite->screen_rect = compute_screen_rect(sprite, 0, 0);
  sprite_refresh_masks(sprite);
  sprite_full_render_test(sprite);
}

void builtin_setspriteangle() {
  double angle = pop_number();
  Sprite* sprite = pop_live_sprite();
  // The raw argument is compared with the stored, already wrapped angle. With 350 stored, a call
  // with -10 does not match, wraps to 350, and runs reshape anyway.
  if (!sprite || angle == sprite->angle) return;
  sprite->angle = wrap_sprite_angle(angle);
  reshape(sprite);
}

void builtin_spriteangle() {
  Sprite* sprite = pop_live_sprite();
  // Wraps again on the way out, so an angle stored some other way also reads back in range.
  push_sprite_result(sprite ? wrap_sprite_angle(sprite->angle) : 0.0);
}

void builtin_setspritewidth() {
  int32_t width = pop_integer();
  Sprite* sprite = pop_live_sprite();
  // An unchanged width skips reshape; the same holds for height below.
  if (!sprite || width == sprite->width) return;
  sprite->width = width;
  reshape(sprite);
}

void builtin_setspriteheight() {
  int32_t height = pop_integer();
  Sprite* sprite = pop_live_sprite();
  if (!sprite || height == sprite->height) return;
  sprite->height = height;
  reshape(sprite);
}

void builtin_setspriterect() {
  // The argument is an address of a RECT in script memory, not a rectangle value. A null pointer
  // leaves the sprite alone.
  auto* rect = platform::pointer_from<const RECT>(pop_address());
  Sprite* sprite = pop_live_sprite();
  if (!sprite || !rect) return;
  // The difference is taken in 64 bits, so right minus left cannot wrap before clamp_to_int32 sees
  // it.
  int32_t width = clamp_to_int32(int64_t{rect->right} - rect->left);
  int32_t height = clamp_to_int32(int64_t{rect->bottom} - rect->top);
  // The sprite is changed only if at least one of the four values differs.
  if (sprite->x == rect->left && sprite->y == rect->top && sprite->width == width && sprite->height == height) return;
  sprite->x = rect->left;
  sprite->y = rect->top;
  sprite->width = width;
  sprite->height = height;
  // Here the masks are refreshed before the screen rectangle, and a view change is noted, which
  // reshape does not do.
  sprite_refresh_masks(sprite);
  sprite->screen_rect = compute_screen_rect(sprite, 0, 0);
  note_sprite_view_change(sprite);
  sprite_full_render_test(sprite);
}

void builtin_setspritecolliderect() {
  RECT rect = pop_rect();
  Sprite* sprite = pop_live_sprite();
  if (!sprite || rects_equal(rect, sprite->collide_rect)) return;
  sprite->collide_rect = rect;
  // A new collision rectangle runs the placement update, not reshape: the drawn picture is
  // unaffected.
  update_sprite_placement(sprite);
}

void builtin_setspriteclip() {
  RECT rect = pop_rect();
  Sprite* sprite = pop_live_sprite();
  if (!sprite || rects_equal(rect, sprite->clip)) return;
  sprite->clip = rect;
  reshape(sprite);
}

void builtin_setspriteisoheight() {
  int32_t height = pop_integer();
  Sprite* sprite = pop_live_sprite();
  if (!sprite || height == sprite->iso_height) return;
  sprite->iso_height = height;
  // The draw list is marked dirty only in iso display. Masks and the renderer choice are not
  // touched.
  if (game.iso_display) game.draw_list_dirty = 1;
  sprite->screen_rect = compute_screen_rect(sprite, 0, 0);
}

void builtin_setspriteorder() {
  int32_t order = pop_integer();
  Sprite* sprite = pop_live_sprite();
  if (!sprite) return;
  // The order is stored either way; the three dirty flags are set only on a real change.
  bool changed = order != sprite->order;
  sprite->order = order;
  if (changed) {
    game.geometry_dirty = 1;
    game.draw_list_dirty = 1;
    game.draw_order_dirty = 1;
  }
}

void builtin_setspritelight() {
  int32_t light = pop_integer();
  Sprite* sprite = pop_live_sprite();
  if (!sprite) return;
  sprite->light = light;
  // Set on every call, even when the light is unchanged, and followed by a renderer test.
  game.geometry_dirty = 1;
  sprite_full_render_test(sprite);
}

void builtin_setspritelightradius() {
  int32_t radius = pop_integer();
  Sprite* sprite = pop_live_sprite();
  if (!sprite) return;
  sprite->light_radius = radius;
  // Unlike setspritelight, there is no renderer test.
  game.geometry_dirty = 1;
}

void builtin_setspritecolormask() {
  int32_t key = pop_integer();
  Sprite* sprite = pop_live_sprite();
  // The key belongs to the picture; a sprite without one has nothing to key.
  if (sprite && sprite->surface) sprite->surface->colour_key = key;
}

void builtin_spritecolormask() {
  Sprite* sprite = pop_live_sprite();
  if (!sprite) push_sprite_result(0);
  else push_sprite_result(sprite->surface ? sprite->surface->colour_key : display::no_colour_key);
}

// Tiling one axis tiles the other once at least.
void set_tiles(Sprite* sprite, int32_t count, int32_t Sprite::*axis, int32_t Sprite::*other) {
  // An unchanged count returns before the other axis is fixed up. With both counts 0, setting
  // tile_x to 3 gives tile_x 3 and tile_y 1.
  if (count == sprite->*axis) return;
  sprite->*axis = count;
  // Only 0 is raised to 1; a negative count on the other axis stays as it is.
  if (sprite->*other == 0) sprite->*other = 1;
  reshape(sprite);
}

void builtin_setspritetilex() {
  int32_t count = pop_integer();
  if (Sprite* sprite = pop_live_sprite()) set_tiles(sprite, count, &Sprite::tile_x, &Sprite::tile_y);
}

void builtin_setspritetiley() {
  int32_t count = pop_integer();
  if (Sprite* sprite = pop_live_sprite()) set_tiles(sprite, count, &Sprite::tile_y, &Sprite::tile_x);
}

// The image scrolls along one axis at a time: setting one offset clears the other.
void set_image_offset(Sprite* sprite, int32_t offset, int32_t extent, int32_t Sprite::*axis,
                      int32_t Sprite::*other) {
  // The sprite's own width or height is the extent. With width 64, offset 70 is stored as 6.
  sprite->*axis = wrap_offset(offset, extent);
  sprite->*other = 0;
  // No unchanged check, and the screen rectangle is not recomputed.
  sprite_refresh_masks(sprite);
  sprite_full_render_test(sprite);
}

void builtin_setspriteoffsetx() {
  int32_t offset = pop_integer();
  Sprite* sprite = pop_live_sprite();
  if (sprite) set_image_offset(sprite, offset, sprite->width, &Sprite::offset_x, &Sprite::offset_y);
}

void builtin_setspriteoffsety() {
  int32_t offset = pop_integer();
  Sprite* sprite = pop_live_sprite();
  if (sprite) set_image_offset(sprite, offset, sprite->height, &Sprite::offset_y, &Sprite::offset_x);
}


}  // namespace

// Fields with no update steps use the generic templates. Alpha, colour and the auto offsets go
// through set_looks_field and so retest the renderer. The alt and auto-scroll fields only store.
void register_sprite_placement_builtins() {
  builtin_register("issprite", builtin_issprite);
  builtin_register("movesprite", builtin_movesprite);
  builtin_register("relmovesprite", builtin_relmovesprite);
  builtin_register("offsetsprite", builtin_offsetsprite);
  builtin_register("setspritex", builtin_setspritex);
  builtin_register("setspritey", builtin_setspritey);
  builtin_register("spritex", builtin_spritex);
  builtin_register("spritey", builtin_spritey);
  builtin_register("spritepos", builtin_spritepos);
  builtin_register("adjustspriterect", builtin_adjustspriterect);
  builtin_register("showsprite", builtin_showsprite);
  builtin_register("spritevisible", builtin_spritevisible);
  builtin_register("setspriteangle", builtin_setspriteangle);
  builtin_register("spriteangle", builtin_spriteangle);
  builtin_register("setspritealpha", set_looks_field<int32_t, &Sprite::alpha>);
  builtin_register("spritealpha", get_integer_field<&Sprite::alpha>);
  builtin_register("setspritewidth", builtin_setspritewidth);
  builtin_register("setspriteheight", builtin_setspriteheight);
  builtin_register("spritewidth", get_integer_field<&Sprite::width>);
  builtin_register("spriteheight", get_integer_field<&Sprite::height>);
  builtin_register("setspriterect", builtin_setspriterect);
  builtin_register("setspritecolliderect", builtin_setspritecolliderect);
  builtin_register("setspriteclip", builtin_setspriteclip);
  builtin_register("setspriteisoheight", builtin_setspriteisoheight);
  builtin_register("spriteisoheight", get_integer_field<&Sprite::iso_height>);
  builtin_register("setspriteorder", builtin_setspriteorder);
  builtin_register("spriteorder", get_integer_field<&Sprite::order>);
  builtin_register("setspritelight", builtin_setspritelight);
  builtin_register("spritelight", get_integer_field<&Sprite::light>);
  builtin_register("setspritelightradius", builtin_setspritelightradius);
  builtin_register("spritelightradius", get_integer_field<&Sprite::light_radius>);
  builtin_register("setspritecolor", set_looks_field<int32_t, &Sprite::color>);
  builtin_register("spritecolor", get_integer_field<&Sprite::color>);
  builtin_register("setspritecolormask", builtin_setspritecolormask);
  builtin_register("spritecolormask", builtin_spritecolormask);
  builtin_register("setspritetilex", builtin_setspritetilex);
  builtin_register("setspritetiley", builtin_setspritetiley);
  builtin_register("spritetilex", get_integer_field<&Sprite::tile_x>);
  builtin_register("spritetiley", get_integer_field<&Sprite::tile_y>);
  builtin_register("setspriteoffsetx", builtin_setspriteoffsetx);
  builtin_register("setspriteoffsety", builtin_setspriteoffsety);
  builtin_register("spriteoffsetx", get_integer_field<&Sprite::offset_x>);
  builtin_register("spriteoffsety", get_integer_field<&Sprite::offset_y>);
  builtin_register("setspriteautooffsetx", set_looks_field<double, &Sprite::auto_offset_x>);
  builtin_register("setspriteautooffsety", set_looks_field<double, &Sprite::auto_offset_y>);
  builtin_register("spriteautooffsetx", get_real_field<&Sprite::auto_offset_x>);
  builtin_register("spriteautooffsety", get_real_field<&Sprite::auto_offset_y>);
  builtin_register("setspritealtindex", set_integer_field<&Sprite::alt_index>);
  builtin_register("spritealtindex", get_integer_field<&Sprite::alt_index>);
  builtin_register("setspritealtalpha", set_integer_field<&Sprite::alt_alpha>);
  builtin_register("spritealtalpha", get_integer_field<&Sprite::alt_alpha>);
  builtin_register("setspritealtradius", set_integer_field<&Sprite::alt_radius>);
  builtin_register("spritealtradius", get_integer_field<&Sprite::alt_radius>);
  builtin_register("setspriteautoscrollx", set_real_field<&Sprite::auto_scroll_x>);
  builtin_register("spriteautoscrollx", get_real_field<&Sprite::auto_scroll_x>);
  builtin_register("setspriteautoscrolly", set_real_field<&Sprite::auto_scroll_y>);
  builtin_register("spriteautoscrolly", get_real_field<&Sprite::auto_scroll_y>);
}
