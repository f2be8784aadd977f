#!/usr/bin/env bash
# bench/faults/mic-unplug.sh on CTest's bench: the fault in the middle of a whole-program recording, and
# what the finished file kept (see that script).
exec bash "${ORBELLINE_SOURCE_DIR:?}/bench/faults/mic-unplug.sh" "${ORBELLINE_BINARY_DIR:?}"
