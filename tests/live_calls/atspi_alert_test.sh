#!/usr/bin/env bash
# Runs the screen-reader announcement test of the call banners where it can be seen: under
# Xvfb, with a session bus and an AT-SPI bus, so that Qt's accessibility bridge is active.
#   atspi_alert_test.sh TEST_BINARY
set -euo pipefail
binary="$1"
for tool in xvfb-run dbus-run-session /usr/libexec/at-spi-bus-launcher; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "atspi_alert_test: $tool is missing" >&2
    exit 1
  fi
done
exec xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- bash -c '
  /usr/libexec/at-spi-bus-launcher --launch-immediately &
  launcher=$!
  trap "kill $launcher 2>/dev/null || true" EXIT
  sleep 1
  QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_QPA_PLATFORM=xcb "$1" --gtest_filter=CallScreensTest.ARingingCallIsAnnouncedToScreenReaders 2>&1 | tee /dev/stderr | grep -q "\[  PASSED  \] 1 test"
' atspi "$binary"
