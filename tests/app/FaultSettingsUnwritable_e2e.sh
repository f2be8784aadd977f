#!/usr/bin/env bash
# The whole program on the bench through bench/faults/settings-unwritable.sh (the fault, what it must do, and the
# seconds it lost are described there).
exec bash "${ORBELLINE_SOURCE_DIR:?}/bench/faults/settings-unwritable.sh"
