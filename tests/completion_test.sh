#!/usr/bin/env bash
# kalvi-cli's shell completion offers what the program's help shows: every
# subcommand and every option, at the top and after each subcommand (bash,
# by running the completion itself), and names them all (zsh, which is
# checked for its syntax).
#   completion_test.sh KALVI_CLI COMPLETION_FOLDER
set -u
cli=$1
folder=$2
failed=0
fail() {
  echo "FAILED: $*" >&2
  failed=1
}

# The options a help lists: "  -v,--verbose  ..." gives -v and --verbose.
options_in_help() {
  "$cli" "$@" --help | grep -oE '^  -[^ ]+' | tr ',' '\n' | sed 's/^ *//'
}
subcommands_in_help() {
  "$cli" --help | sed -n '/^Subcommands:/,/^$/p' | grep -oE '^  [a-z][a-z-]*' | sed 's/^ *//'
}

# shellcheck source=/dev/null
source "$folder/kalvi-cli.bash"
# What bash offers for the words given, the last being the one completed.
offered() {
  COMP_WORDS=(kalvi-cli "$@")
  COMP_CWORD=$#
  COMPREPLY=()
  _kalvi_cli 2>/dev/null
  printf '%s\n' "${COMPREPLY[@]}"
}
# Whether a line of the words given is exactly the second argument. The
# words are taken whole first: a search that stops at its first match
# would leave the writer of the rest without a reader.
has() { grep -qx -- "$2" <<<"$1"; }

subcommands=$(subcommands_in_help)
[ -n "$subcommands" ] || fail "no subcommands found in the help"
for sub in $subcommands; do
  has "$(offered "")" "$sub" || fail "bash does not offer the subcommand $sub"
  grep -q -- "'$sub:" "$folder/_kalvi-cli" || fail "zsh does not name the subcommand $sub"
  for option in $(options_in_help "$sub"); do
    [ "$sub" = help ] && continue
    has "$(offered "$sub" -)" "$option" || fail "bash does not offer $option after $sub"
    grep -q -- "$option" "$folder/_kalvi-cli" || fail "zsh does not name $option of $sub"
  done
done
for option in $(options_in_help); do
  has "$(offered -)" "$option" || fail "bash does not offer $option"
  grep -q -- "$option" "$folder/_kalvi-cli" || fail "zsh does not name $option"
done
# Values and files where they are known.
has "$(offered --sim-clock "")" real || fail "bash does not offer --sim-clock's values"
has "$(offered --simulate --sim-fault box-c)" 'box-crc:' || fail "bash does not offer --sim-fault's faults"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
touch "$work/image.hex" "$work/esc.qx" "$work/notes.txt"
files=$(offered box-update "$work/")
has "$files" "$work/image.hex" || fail "bash does not offer a .hex file to box-update: $files"
grep -q "notes.txt" <<<"$files" && fail "bash offers a .txt file to box-update"
has "$(offered --simulate esc-update --repair "$work/")" "$work/esc.qx" || fail "bash does not offer a .qx file to esc-update"

if command -v zsh >/dev/null; then
  zsh -n "$folder/_kalvi-cli" || fail "zsh cannot read _kalvi-cli"
else
  fail "zsh is not installed (scripts/setup test)"
fi

if [ $failed = 0 ]; then
  echo "completion: all checks passed"
fi
exit $failed
