// The serial vectors of one integration, allocated up front.
#include "platform/vector_reserve.h"

#include <nvector/nvector_serial.h>

#include <cstdint>
#include <new>
#include <type_traits>

namespace simdriver {

// The vector comes first, so that a vector's address is its slot's.
struct VectorReserve::Slot {
  _generic_N_Vector vector;
  _generic_N_Vector_Ops ops;
  _N_VectorContent_Serial content;
  VectorReserve* owner;
  bool in_use;
};

namespace {

// A template because Slot is private to VectorReserve: the members can pass the type in, while
// this free function could not name it. The cast holds because a standard-layout struct shares its
// address with its first member.
template <class Slot>
Slot& slot_of(N_Vector v) {
  static_assert(std::is_standard_layout_v<Slot>);
  return *reinterpret_cast<Slot*>(v);
}

}  // namespace

VectorReserve::VectorReserve(std::size_t length, std::size_t slots, SUNContext context)
    : length_(length),
      slots_(slots),
      context_(context),
      slot_(new Slot[slots]()) {
  // Keeps the product below from wrapping; testing slots first avoids a division by zero.
  if (slots != 0 && length > SIZE_MAX / slots) throw std::bad_alloc();
  data_.reset(new double[length * slots]());
}

// Defined here, where Slot is complete, as deleting the slot array requires.
VectorReserve::~VectorReserve() = default;

N_Vector VectorReserve::make_template() {
  // Checked up front, since take() would answer a full reserve with a library clone instead of
  // throwing.
  if (in_use_ == slots_) throw std::bad_alloc();
  N_Vector v = N_VNewEmpty_Serial(static_cast<sunindextype>(length_), context_);
  if (v == nullptr) throw std::bad_alloc();
  // The serial vector's table, with our clones and destroy.
  Slot scratch{};
  scratch.ops = *v->ops;
  N_VDestroy_Serial(v);
  scratch.ops.nvclone = clone;
  scratch.ops.nvcloneempty = clone_empty;
  scratch.ops.nvdestroy = destroy;
  scratch.vector.ops = &scratch.ops;
  scratch.vector.sunctx = context_;
  // take() copies the table into the slot and points the vector at that copy, so scratch may go
  // out of scope.
  return take(&scratch.vector, true);
}

N_Vector VectorReserve::clone(N_Vector w) { return slot_of<Slot>(w).owner->take(w, true); }

N_Vector VectorReserve::clone_empty(N_Vector w) { return slot_of<Slot>(w).owner->take(w, false); }

void VectorReserve::destroy(N_Vector v) {
  Slot& slot = slot_of<Slot>(v);
  slot.in_use = false;
  --slot.owner->in_use_;
}

N_Vector VectorReserve::take(N_Vector w, bool with_data) {
  std::size_t i = 0;
  while (i < slots_ && slot_[i].in_use) ++i;
  if (i == slots_) {
    // The library's own clone, which makes plain serial vectors from here on.
    ++beyond_;
    N_Vector v = with_data ? N_VClone_Serial(w) : N_VCloneEmpty_Serial(w);
    if (v != nullptr) {
      // The clone inherited w's table, whose functions would look for an owner behind a vector
      // that lies in no slot.
      v->ops->nvclone = N_VClone_Serial;
      v->ops->nvcloneempty = N_VCloneEmpty_Serial;
      v->ops->nvdestroy = N_VDestroy_Serial;
    }
    return v;
  }
  Slot& slot = slot_[i];
  slot.ops = *w->ops;
  slot.vector.content = &slot.content;
  slot.vector.ops = &slot.ops;
  slot.vector.sunctx = w->sunctx;
  slot.content.length = static_cast<sunindextype>(length_);
  slot.content.own_data = SUNFALSE;
  // Slot i has a fixed stretch: with length 4, slot 2 starts at double 8. A reused slot still
  // holds its old values.
  slot.content.data = with_data ? data_.get() + i * length_ : nullptr;
  slot.owner = this;
  slot.in_use = true;
  if (++in_use_ > peak_) peak_ = in_use_;
  return &slot.vector;
}

}  // namespace simdriver
