# Sourced by the stages whose one option is --no-install:
#   source "$(dirname "${BASH_SOURCE[0]}")/stage-common.sh" "$@"
# Sets source_dir (the top of the checkout) and install (0 after --no-install), refuses any
# other argument, and defines step (a timed heading) and install_packages (install-deps.sh
# with the packages given, unless --no-install).
source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
install=1
while (($#)); do
  case $1 in
    --no-install) install=0 ;;
    *) echo "$(basename "$0"): unknown argument '$1' (usage: $0 [--no-install])" >&2; exit 2 ;;
  esac
  shift
done

step() { printf '\n== %s (%ds)\n' "$1" "$SECONDS"; }

install_packages() {
  if ((install)); then
    step "installing packages"
    "$source_dir/scripts/install-deps.sh" "$@"
  fi
}
