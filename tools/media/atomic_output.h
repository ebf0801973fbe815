// The outputs of the tools, in one include: every output is created,
// written, checked and committed through these.
//   staged_output.h      writing into a private directory, committing whole
//   overwrite_policy.h   which existing files may be replaced (-y / -n)
//   output_paths.h       where an output goes (links, shared directories)
//   interrupt_cleanup.h  what SIGINT, SIGTERM and SIGHUP remove
//   sequence_pattern.h   image sequence names ("frame_%04d.png")
//   paths.h              path text, file identity, errno text
#pragma once

#include "media/interrupt_cleanup.h"
#include "media/output_options.h"
#include "media/output_paths.h"
#include "media/overwrite_policy.h"
#include "media/paths.h"
#include "media/sequence_pattern.h"
#include "media/staged_output.h"
