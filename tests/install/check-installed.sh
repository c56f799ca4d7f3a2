#!/bin/sh
# The installed binaries run from any folder: `cmake --install` into a
# temporary prefix, then each binary started from elsewhere must find what it
# reads (the storyboard, images, settings, the page, the map libraries, the
# operator page) under PREFIX/share/lardera, with the checkout out of reach.
#   check-installed.sh CMAKE BUILD_DIR
set -eu
cmake=$1
build=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/lardera-install.XXXXXX")
pids=""
cleanup() {
    for pid in $pids; do kill "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "check-installed: $*" >&2; exit 1; }

"$cmake" --install "$build" --prefix "$work/prefix" >/dev/null
cd "$work"
# Marks in the installed pages tell them from the checkout's, which the
# binaries could otherwise fall back to.
share=prefix/share/lardera
[ -f $share/display/web/index.html ] && [ -f $share/backend/admin/index.html ] || fail "the pages were not installed"
echo '<!-- installed copy -->' >>$share/display/web/index.html
echo '<!-- installed copy -->' >>$share/backend/admin/index.html

# Headless: the first screen comes from the installed storyboard and images.
echo '{"type":"appState","state":"active"}' | ./prefix/bin/lardera --headless --snapshot snap.json >/dev/null 2>err.txt \
    || fail "lardera --headless failed: $(cat err.txt)"
grep -q '"Problem?"' snap.json || fail "the installed lardera drew no first screen"

# Served: the page, its modules and the map library from the installed copy.
./prefix/bin/lardera --port 0 --no-browser --token 0123456789abcdef0123456789abcdef >/dev/null 2>served.txt &
pids="$pids $!"
i=0
until address=$(grep -o 'http://127.0.0.1:[0-9]*' served.txt 2>/dev/null) && [ -n "$address" ]; do
    i=$((i + 1)); [ $i -lt 100 ] || fail "lardera did not start: $(cat served.txt)"; sleep 0.1
done
curl -s "$address/" | grep -q 'installed copy' || fail "the installed lardera served the checkout's page"
for path in / /static/app.js /static/vendor/leaflet/leaflet.js /assets/whiteLogo; do
    code=$(curl -s -o /dev/null -w '%{http_code}' "$address$path")
    [ "$code" = 200 ] || fail "GET $path from the installed lardera answered $code"
done

# The backend and its operator page.
cat >backend.json <<'JSON'
{"applicationId": "LrdAppId0000000000000000000000000000demo", "clientKey": "LrdClientKey000000000000000000000000demo",
 "masterKey": "MMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMM", "allowedOrigins": [], "database": "",
 "vapidSubject": "mailto:ops@lardera.invalid"}
JSON
./prefix/bin/lardera-backend --settings backend.json --data data --port 0 2>backend.txt &
pids="$pids $!"
i=0
until address=$(grep -o '^Lardera backend: http://127.0.0.1:[0-9]*' backend.txt 2>/dev/null | cut -d' ' -f3) && [ -n "$address" ]; do
    i=$((i + 1)); [ $i -lt 100 ] || fail "lardera-backend did not start: $(cat backend.txt)"; sleep 0.1
done
curl -s "$address/admin/" | grep -q 'installed copy' || fail "the installed lardera-backend served the checkout's operator page"
code=$(curl -s -o /dev/null -w '%{http_code}' "$address/admin/admin.js")
[ "$code" = 200 ] || fail "GET /admin/admin.js from the installed lardera-backend answered $code"
echo "check-installed: both binaries run from $work/prefix"
