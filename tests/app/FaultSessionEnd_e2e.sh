#!/usr/bin/env bash
# The whole program on the bench through bench/faults/session-end.sh (the session manager, what the
# program must do, and the seconds it lost are described there).
exec bash "${ORBELLINE_SOURCE_DIR:?}/bench/faults/session-end.sh"
