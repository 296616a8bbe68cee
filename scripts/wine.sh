# Sourced by the scripts that run Windows programs: start_wine prepares the
# Wine prefix (kept between runs) and starts one persistent Wine server, which
# the caller stops with `wineserver -k` when it is done.
#   WEXLO_WINEPREFIX  Wine prefix (default ~/.cache/wexlo-wine)
start_wine() {
    export WINEPREFIX="${WEXLO_WINEPREFIX:-$HOME/.cache/wexlo-wine}"
    export WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
    mkdir -p "$(dirname "$WINEPREFIX")"
    # A new prefix costs some seconds once; it is kept for later runs.
    [ -f "$WINEPREFIX/system.reg" ] || wineboot --init >/dev/null 2>&1
    wineserver -p 2>/dev/null || true  # already running is fine
    # The first program the server starts also starts Wine's services, which
    # keep their output handles: run it without capturing, or every captured
    # run after it waits for them.
    wine cmd /c exit </dev/null >/dev/null 2>&1
}
