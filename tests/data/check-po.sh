#!/usr/bin/env bash
# Every translation in po/ is complete for the texts the sources hold now:
# the texts are extracted afresh (as `ninja orvik-pot` would), merged into
# each language's .po without fuzzy matching, and msgfmt must find every
# message translated, none fuzzy, and the format strings consistent.
#   check-po.sh SOURCE_DIR
set -euo pipefail
source=${1:?source directory}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

xgettext --directory="$source" --files-from="$source/po/POTFILES.in" \
  --output="$work/orvik.pot" --from-code=UTF-8 --add-comments \
  --keyword=_ --keyword=N_ --keyword=C_:1c,2 --keyword=NC_:1c,2 \
  --keyword=g_dngettext:2,3 --flag=N_:1:pass-c-format --flag=C_:2:pass-c-format

status=0
while read -r lang; do
  [ -n "$lang" ] || continue
  msgmerge --quiet --no-fuzzy-matching "$source/po/$lang.po" "$work/orvik.pot" -o "$work/$lang.po"
  stats=$(msgfmt --check --statistics -o /dev/null "$work/$lang.po" 2>&1)
  echo "$lang: $stats"
  if grep -qE 'untranslated|fuzzy' <<<"$stats"; then
    msgattrib --untranslated --only-fuzzy "$work/$lang.po" 2>/dev/null | head -n 40 || true
    msgattrib --untranslated "$work/$lang.po" | grep -A1 '^msgid' | head -n 40
    status=1
  fi
done < <(grep -v '^#' "$source/po/LINGUAS")
exit $status
