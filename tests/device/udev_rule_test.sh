#!/usr/bin/env bash
# The handbrake's udev rule, read by udev's own parser: udevadm test loads it alone with the system's
# 73-seat-late.rules from a private rules folder (a mount namespace of this test's own) and must report
# nothing against it. Also: it sorts before 73-seat-late.rules, which turns the uaccess tag into the
# seat user's access, and it matches the ids the program opens, as sysfs writes them.
#   udev_rule_test.sh <rule file> <device.h>
set -u
RULE=$1 HEADER=$2
status=0
fail() { echo "FAIL: $*"; status=1; }
pass() { echo "ok: $*"; }

name=$(basename "$RULE")
[[ "$name" < "73-seat-late.rules" ]] && pass "$name runs before 73-seat-late.rules" \
  || fail "$name sorts after 73-seat-late.rules, so its uaccess tag is never applied"

# The ids as the kernel writes idVendor and idProduct: four lower-case hexadecimal digits.
id_of() { sed -n "s/.*$1 = 0x\([0-9A-Fa-f]\{4\}\);.*/\1/p" "$HEADER" | tr 'A-F' 'a-f'; }
vendor=$(id_of kVendorId) product=$(id_of kProductId)
[ -n "$vendor" ] && [ -n "$product" ] || { echo "FAIL: no ids in $HEADER"; exit 1; }
rule_lines=$(grep -v '^[[:space:]]*#' "$RULE" | grep -v '^[[:space:]]*$')
line=$(grep -F "ATTRS{idVendor}==\"$vendor\"" <<<"$rule_lines" | grep -F "ATTRS{idProduct}==\"$product\"")
if [ -z "$line" ]; then
  fail "no rule matches vendor $vendor and product $product"
else
  grep -qF 'SUBSYSTEM=="hidraw"' <<<"$line" && grep -qF 'TAG+="uaccess"' <<<"$line" \
    && pass "the rule tags the handbrake's hidraw node uaccess" || fail "the rule for $vendor:$product: $line"
fi

if ! command -v udevadm >/dev/null; then echo "SKIP: no udevadm (bash scripts/setup installs udev)"; exit 77; fi
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
mkdir -p "$WORK/rules"
cp "$RULE" "$WORK/rules/"
seat_late=$(ls /usr/lib/udev/rules.d/73-seat-late.rules /lib/udev/rules.d/73-seat-late.rules 2>/dev/null | head -n1)
[ -n "$seat_late" ] && cp "$seat_late" "$WORK/rules/"
# Private rules, run folder and device folder: the test's udevadm reads only these rules and writes its
# database and links into this test's own tmpfs, never the machine's. A device without a node (cpu0)
# needs no /dev entry.
cat >"$WORK/inside.sh" <<INSIDE
set -e
mount -t tmpfs tmpfs /run
for dir in /etc/udev/rules.d /usr/lib/udev/rules.d /lib/udev/rules.d; do
  if [ -d "\$dir" ]; then mount --bind "$WORK/rules" "\$dir"; fi
done
udevadm test --action=add /sys/devices/system/cpu/cpu0
INSIDE
if ! unshare -rm true 2>/dev/null; then echo "SKIP: no mount namespace of our own (unshare -rm)"; exit 77; fi
unshare -rm bash "$WORK/inside.sh" >"$WORK/test.log" 2>&1
code=$?
grep -qF "Reading rules file: " "$WORK/test.log" && grep "Reading rules file: " "$WORK/test.log" | grep -qF "/$name" \
  || { fail "udevadm test read no $name (exit $code)"; cat "$WORK/test.log"; exit 1; }
complaints=$(grep -F "/$name:" "$WORK/test.log")
[ -z "$complaints" ] && pass "udev parses $name without a complaint" || fail "udev about $name: $complaints"
exit $status
