// Tests of the reserved vectors: clones take slots, inherit their template's operations, free
// their slot when destroyed, and fall back to the library's own clone once the slots run out.
#include "platform/vector_reserve.h"

#include <gtest/gtest.h>
#include <sundials/sundials_context.h>

#include <new>

#include "platform/nvector_fast.h"

namespace simdriver {
namespace {

TEST(VectorReserve, ClonesTakeSlotsThenFallBackToTheLibrary) {
  SUNContext context = nullptr;
  ASSERT_EQ(SUNContext_Create(nullptr, &context), 0);
  {
    VectorReserve reserve(4, 3, context);
    N_Vector t = reserve.make_template();
    use_fast_vector_ops(t);
    N_Vector a = N_VClone(t);
    N_Vector b = N_VClone(a);  // a clone of a clone takes a slot as well
    N_Vector e = N_VCloneEmpty(b);  // the library's path: past the third slot
    N_Vector c = N_VClone(e);       // a clone of the library's vector is the library's again
    EXPECT_EQ(reserve.clones_beyond(), 1u);
    EXPECT_EQ(reserve.peak(), 3u);
    for (N_Vector v : {t, a, b, c}) {
      EXPECT_EQ(N_VGetVectorID(v), SUNDIALS_NVEC_SERIAL);  // solvers still accept it
      EXPECT_EQ(N_VGetLength(v), 4);
      EXPECT_EQ(v->ops->nvlinearsum, t->ops->nvlinearsum);  // our operations are inherited
      EXPECT_EQ(v->sunctx, context);
    }
    EXPECT_NE(N_VGetArrayPointer(a), N_VGetArrayPointer(t));
    EXPECT_NE(N_VGetArrayPointer(b), N_VGetArrayPointer(a));
    EXPECT_EQ(N_VGetArrayPointer(e), nullptr);
    N_VConst(2.0, a);
    N_VConst(3.0, b);
    N_VConst(1.0, c);
    N_VLinearSum(1.0, a, 1.0, b, c);
    EXPECT_EQ(N_VGetArrayPointer(c)[3], 5.0);
    EXPECT_EQ(N_VGetArrayPointer(a)[0], 2.0) << "vectors must not share data";

    // A destroyed vector frees its slot; an empty clone in a slot takes any data it is given.
    N_VDestroy(a);
    N_Vector d = N_VCloneEmpty(b);
    EXPECT_EQ(reserve.clones_beyond(), 1u);
    N_VSetArrayPointer(N_VGetArrayPointer(b), d);
    EXPECT_EQ(N_VGetArrayPointer(d)[1], 3.0);
    EXPECT_THROW(reserve.make_template(), std::bad_alloc);
    for (N_Vector v : {t, b, c, d, e}) N_VDestroy(v);
    EXPECT_NO_THROW(N_VDestroy(reserve.make_template()));
  }
  SUNContext_Free(&context);
}

}  // namespace
}  // namespace simdriver
