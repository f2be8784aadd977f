#!/usr/bin/env bash
# bench/faults/sound-server-restart.sh in the middle of a whole-program recording, and what the
# finished file kept (see that script). The fault stops the sound server, so it runs on a bench of
# its own: the shared bench's other tests run beside it.
unset ORBELLINE_BENCH_DIR
exec bash "${ORBELLINE_SOURCE_DIR:?}/bench/faults/sound-server-restart.sh" "${ORBELLINE_BINARY_DIR:?}"
