#!/usr/bin/env bash
# Registers Pelquin with the desktop for this user: the desktop entry (the
# vexlome URL scheme, the pelquin-auth sign-in callback, .quorbell documents,
# the text, Markdown, Word, OpenDocument, PDF and PowerPoint files it opens
# through "Open with", and the clipboard action) and the document type.
# Pelquin becomes the default only for its own scheme, callback and
# documents, never for other programs' files. Each registration tool is used
# where present; without them the files are still installed and nothing
# fails.
# Usage: tools/install-desktop.sh /path/to/pelquin
set -u

exe="${1:-}"
if [ -z "$exe" ] || [ ! -x "$exe" ]; then
  echo "install-desktop: no executable given or not executable: '$exe'" >&2
  exit 1
fi
exe="$(cd "$(dirname "$exe")" && pwd)/$(basename "$exe")"
here="$(cd "$(dirname "$0")/.." && pwd)"
data="${XDG_DATA_HOME:-$HOME/.local/share}"
id="app.pelquin.Pelquin"

mkdir -p "$data/applications" "$data/mime/packages" || exit 1

# The path goes into Exec= quoted, as the desktop entry format asks for
# paths with blanks; backslashes, quotes and $ are escaped.
escaped="$(printf '%s' "$exe" | sed -e 's/[\\"`$]/\\\\&/g')"
case "$exe" in
  *[[:space:]]*) exec_value="\"$escaped\"" ;;
  *) exec_value="$escaped" ;;
esac
tmp="$(mktemp "$data/applications/.$id.XXXXXX")" || exit 1
awk -v value="$exec_value" '{ gsub(/@PELQUIN_EXEC@/, value); print }' \
  "$here/resources/desktop/$id.desktop" > "$tmp" && mv "$tmp" "$data/applications/$id.desktop" || {
  rm -f "$tmp"; exit 1; }
cp "$here/resources/desktop/$id.mime.xml" "$data/mime/packages/$id.xml" || exit 1

if command -v update-mime-database > /dev/null 2>&1; then
  update-mime-database "$data/mime" || echo "install-desktop: update-mime-database failed" >&2
fi
if command -v update-desktop-database > /dev/null 2>&1; then
  update-desktop-database "$data/applications" || echo "install-desktop: update-desktop-database failed" >&2
fi
if command -v xdg-mime > /dev/null 2>&1; then
  xdg-mime default "$id.desktop" x-scheme-handler/vexlome x-scheme-handler/pelquin-auth application/x-quorbell \
    || echo "install-desktop: xdg-mime could not set the default handler" >&2
fi
echo "install-desktop: registered $id for $exe"
exit 0
