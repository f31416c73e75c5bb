// The worker pool's switch for tests: the pool shares out every batch, whatever its cost, so that
// a test sees the workers' path on every call rather than only when the clock says a batch is
// heavy.
#ifndef GRAMMASK_TOKENS_POOL_INTERNAL_H
#define GRAMMASK_TOKENS_POOL_INTERNAL_H

#include "tokens/tokens.h"

namespace gm_tok {

// From now on, every batch of p past the caller's first few masks is shared with all its
// workers.
void pool_share_every_batch(gm_token_pool *p);

} // namespace gm_tok

#endif
