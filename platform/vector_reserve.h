// The serial vectors of one integration, allocated up front: the template and every clone the
// library makes of it (and of its clones) live in slots of one object.
#pragma once

#include <sundials/sundials_context.h>
#include <sundials/sundials_nvector.h>

#include <cstddef>
#include <memory>

namespace simdriver {

// The library's generic clone uses its vector's clone result without checking it, so a clone
// that fails to allocate crashes the process. Taking the clones from memory reserved here
// turns running out of memory into a std::bad_alloc before the integration. The vectors are
// serial vectors (the solvers read their content as such) that do not own their data.
class VectorReserve {
 public:
  // Room for `slots` vectors of `length` doubles; throws std::bad_alloc.
  VectorReserve(std::size_t length, std::size_t slots, SUNContext context);
  ~VectorReserve();
  VectorReserve(const VectorReserve&) = delete;
  VectorReserve& operator=(const VectorReserve&) = delete;

  // A serial vector in a slot, whose clones take further slots; N_VDestroy frees its slot.
  // Every vector of the reserve must be destroyed before the reserve. Throws std::bad_alloc
  // when no slot is free.
  N_Vector make_template();

  // Clones made by the library once every slot was taken: 0 for a reserve sized right.
  std::size_t clones_beyond() const { return beyond_; }
  // The most slots taken at once.
  std::size_t peak() const { return peak_; }

 private:
  struct Slot;
  static N_Vector clone(N_Vector w);
  static N_Vector clone_empty(N_Vector w);
  static void destroy(N_Vector v);
  N_Vector take(N_Vector w, bool with_data);

  std::size_t length_;
  std::size_t slots_;
  SUNContext context_;
  std::unique_ptr<Slot[]> slot_;
  std::unique_ptr<double[]> data_;
  std::size_t in_use_ = 0;
  std::size_t peak_ = 0;
  std::size_t beyond_ = 0;
};

}  // namespace simdriver
