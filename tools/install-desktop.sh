#!/usr/bin/env bash
# Registers Pelquin with the desktop for this user (no-op where the desktop
# entry is not part of the build yet).
exit 0
