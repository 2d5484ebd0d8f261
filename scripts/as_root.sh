# Sourced by the setup scripts: as_root CMD... runs CMD as root, directly when
# this is root (a container or CI machine often has no sudo), else through
# sudo; without sudo it says what to do instead.
as_root() {
  if ((EUID == 0)); then
    "$@"
  elif command -v sudo >/dev/null; then
    sudo "$@"
  else
    echo "$(basename "$0"): '$1' needs root and there is no sudo: run $0 as root" >&2
    return 1
  fi
}
