# User-mode emulation of 32-bit x86 programs, for machines whose kernel refuses them:
# qemu-i386-static registered with binfmt_misc (flag F: the interpreter is opened once, so
# it works inside any root), sourced by scripts/test.
#   vsa_i386_emulation_up     registers it (root); 1 with VSA_I386_EMULATION_WHY set when not
#   vsa_i386_emulation_down   removes the registration when vsa_i386_emulation_up made it
#   vsa_i386_emulation_pause / _resume   keep it out of the way of a native probe

VSA_I386_ENTRY=/proc/sys/fs/binfmt_misc/vsa-qemu-i386
VSA_I386_QEMU=/usr/bin/qemu-i386-static
VSA_I386_REGISTERED=""
VSA_I386_PAUSED=""
VSA_I386_EMULATION_WHY=""

vsa_i386_emulation_up() {
  if [ ! -x "$VSA_I386_QEMU" ]; then
    VSA_I386_EMULATION_WHY="$VSA_I386_QEMU is missing (Debian package qemu-user-static)"; return 1
  fi
  if [ "$(id -u)" != 0 ]; then
    VSA_I386_EMULATION_WHY="registering qemu-i386 with binfmt_misc needs root"; return 1
  fi
  if ! mountpoint -q /proc/sys/fs/binfmt_misc; then
    mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc 2>/dev/null || {
      VSA_I386_EMULATION_WHY="cannot mount the binfmt_misc file system"; return 1; }
  fi
  if [ ! -e "$VSA_I386_ENTRY" ]; then
    # The i386 ELF header (executables and shared objects) and its mask; the escapes are
    # read by the kernel, not by the shell.
    local magic='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
    local mask='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
    printf ':vsa-qemu-i386:M::%s:%s:%s:F' "$magic" "$mask" "$VSA_I386_QEMU" \
      > /proc/sys/fs/binfmt_misc/register 2>/dev/null || {
      VSA_I386_EMULATION_WHY="binfmt_misc refused the qemu-i386 registration"; return 1; }
    VSA_I386_REGISTERED=1
  fi
  echo 1 > "$VSA_I386_ENTRY" 2>/dev/null
  # Without it Wine cannot map its shared user data under qemu (c0000018).
  export QEMU_RESERVED_VA=0xffff0000
  return 0
}

vsa_i386_emulation_down() {
  if [ -n "$VSA_I386_REGISTERED" ] && [ -e "$VSA_I386_ENTRY" ]; then
    echo -1 > "$VSA_I386_ENTRY" 2>/dev/null
  fi
  VSA_I386_REGISTERED=""
  unset QEMU_RESERVED_VA
}

vsa_i386_emulation_pause() {
  VSA_I386_PAUSED=""
  if [ -e "$VSA_I386_ENTRY" ] && head -n 1 "$VSA_I386_ENTRY" | grep -qx enabled; then
    echo 0 > "$VSA_I386_ENTRY" 2>/dev/null && VSA_I386_PAUSED=1
  fi
}

vsa_i386_emulation_resume() {
  [ -n "$VSA_I386_PAUSED" ] && echo 1 > "$VSA_I386_ENTRY" 2>/dev/null
  VSA_I386_PAUSED=""
}
