#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks it as a user and a distribution would:
# every file in place (whisper.cpp's libraries in their private folder, with run paths relative
# to the app and to each other only), the desktop entry and the AppStream metadata valid, and
# the installed app starting in local mode (`velmora --self-test --local`: its views, its own
# local agent service and the speech engine's processor code) after its prefix was moved
# elsewhere, with a clean environment and with the source and build folders hidden from it.
#
#   install_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build="$(cd "$1" && pwd)"
source_dir="$(cd "$2" && pwd)"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() {
    echo "install test: $*" >&2
    failures=$((failures + 1))
}

for tool in desktop-file-validate appstreamcli identify; do
    command -v "$tool" >/dev/null || { echo "install test: $tool is missing (scripts/setup installs it)" >&2; exit 1; }
done

# A prefix with a space: the desktop entry must quote the program's path.
prefix="$tmp/installed prefix"
cmake --install "$build" --prefix "$prefix" >"$tmp/install.log" || { cat "$tmp/install.log" >&2; exit 1; }

run_path() { readelf -d "$1" 2>/dev/null | sed -n 's/.*(R\(UN\)\?PATH).*\[\(.*\)\]$/\2/p'; }

# whisper.cpp's libraries and CPU modules, when the build chooses the processor code at run time:
# in one private folder, each finding its neighbours through $ORIGIN and nothing else.
speech_libs=""
if [[ "$(grep -s '^VELMORA_WHISPER_CPU_VARIANTS:' "$build/CMakeCache.txt" | cut -d= -f2)" != OFF ]]; then
    base="$(find "$prefix" -name 'libggml-base.so*' -type f | head -n1)"
    if [[ -z "$base" ]]; then
        fail "ggml's libraries are not installed"
    else
        speech_libs="$(dirname "$base")"
        [[ "$(basename "$speech_libs")" == velmora ]] || fail "ggml's libraries are in ${speech_libs#"$prefix/"}, not a velmora folder"
        for name in libwhisper.so libggml.so libggml-cpu-x64.so libggml-cpu-haswell.so; do
            compgen -G "$speech_libs/$name*" >/dev/null || fail "$name is not installed beside libggml-base"
        done
        for library in "$speech_libs"/*.so*; do
            [[ -L "$library" ]] && continue
            [[ "$(run_path "$library")" == '$ORIGIN' ]] ||
                fail "$(basename "$library") has the run path \"$(run_path "$library")\", not \$ORIGIN"
        done
    fi
fi

for program in bin/velmora libexec/velmora/velmora-devserver; do
    [[ -x "$prefix/$program" ]] || fail "$program is not installed as a program"
    expected=""
    # The app alone links whisper.cpp's libraries, through a run path relative to its folder.
    if [[ "$program" == bin/velmora && -n "$speech_libs" ]]; then
        expected="\$ORIGIN/../${speech_libs#"$prefix/"}"
    fi
    [[ "$(run_path "$prefix/$program")" == "$expected" ]] ||
        fail "$program carries the run path \"$(run_path "$prefix/$program")\" (expected \"$expected\")"
done

desktop="$prefix/share/applications/velmora.desktop"
if [[ -f "$desktop" ]]; then
    desktop-file-validate "$desktop" || fail "desktop-file-validate rejects velmora.desktop"
    grep -qx "Exec=\"$prefix/bin/velmora\"" "$desktop" ||
        fail "the desktop entry does not start the installed program: $(grep '^Exec=' "$desktop" | head -n1)"
    grep -qx "Exec=\"$prefix/bin/velmora\" --new-conversation" "$desktop" ||
        fail "the New Conversation action does not start the installed program"
    grep -qx 'Icon=velmora' "$desktop" || fail "the desktop entry names another icon"
    grep -qx 'StartupWMClass=Velmora' "$desktop" || fail "StartupWMClass does not match the window's class"
else
    fail "share/applications/velmora.desktop is missing"
fi

for size in 16 22 24 32 48 64 128 256 512; do
    icon="$prefix/share/icons/hicolor/${size}x${size}/apps/velmora.png"
    if [[ ! -f "$icon" ]]; then
        fail "the ${size}x${size} icon is missing"
    elif [[ "$(identify -format '%m %wx%h' "$icon")" != "PNG ${size}x${size}" ]]; then
        fail "the ${size}x${size} icon is $(identify -format '%m %wx%h' "$icon")"
    fi
done
grep -q '<svg' "$prefix/share/icons/hicolor/scalable/apps/velmora.svg" 2>/dev/null ||
    fail "the scalable icon is missing"

metainfo="$prefix/share/metainfo/com.velmora.Velmora.metainfo.xml"
if [[ -f "$metainfo" ]]; then
    appstreamcli validate --no-net "$metainfo" >"$tmp/appstream.log" 2>&1 || {
        cat "$tmp/appstream.log" >&2
        fail "appstreamcli rejects the metainfo file"
    }
    grep -q '<launchable type="desktop-id">velmora.desktop</launchable>' "$metainfo" ||
        fail "the metainfo file does not launch velmora.desktop"
    # Every screenshot it names is one the project has.
    while read -r shot; do
        [[ -f "$source_dir/docs/screenshots/$shot" ]] || fail "the metainfo file shows $shot, which docs/screenshots/ lacks"
    done < <(grep -o '<image>[^<]*</image>' "$metainfo" | sed 's#.*/\([^/<]*\)</image>#\1#')
else
    fail "share/metainfo/com.velmora.Velmora.metainfo.xml is missing"
fi

copyright="$prefix/share/doc/velmora/copyright"
for holder in 'Phosphor Icons' 'The ggml authors'; do
    grep -q "Copyright (c) .*$holder" "$copyright" 2>/dev/null || fail "the copyright file lacks the licence of $holder"
done

# Moved to another prefix, as an unpacked package or a copied folder would be: nothing may depend
# on where it was installed first.
moved="$tmp/moved"
mv "$prefix" "$moved"

mkdir -p "$tmp/home" "$tmp/runtime"
chmod 700 "$tmp/runtime"
run_env=(env -i "PATH=/usr/bin:/bin" "HOME=$tmp/home" "XDG_RUNTIME_DIR=$tmp/runtime" "LANG=C.UTF-8")
for name in DISPLAY XAUTHORITY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS QT_QPA_PLATFORM; do
    [[ -n "${!name:-}" ]] && run_env+=("$name=${!name}")
done
[[ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}${QT_QPA_PLATFORM:-}" ]] && run_env+=("QT_QPA_PLATFORM=offscreen")
# A sanitizer build (scripts/test-sanitize) keeps its settings, its leak suppressions copied to
# where the app can still read them at exit, when the source folder is hidden from it.
for name in ASAN_OPTIONS LSAN_OPTIONS UBSAN_OPTIONS; do
    value="${!name:-}"
    [[ -n "$value" ]] || continue
    if [[ "$value" =~ suppressions=([^:]+) ]]; then
        cp "${BASH_REMATCH[1]}" "$tmp/$name.supp"
        value="${value/"suppressions=${BASH_REMATCH[1]}"/suppressions=$tmp/$name.supp}"
    fi
    run_env+=("$name=$value")
done

version="$("${run_env[@]}" "$moved/bin/velmora" --version)"
newest_release="$(grep -o '<release version="[^"]*"' "$moved/share/metainfo/com.velmora.Velmora.metainfo.xml" | head -n1 | cut -d'"' -f2)"
[[ "$version" == "velmora $newest_release" ]] ||
    fail "the app says \"$version\" but the newest release in the metainfo file is $newest_release"

self_test=("$moved/bin/velmora" --self-test --local)
cd "$tmp"
if unshare -Urm true 2>/dev/null; then
    # In a mount namespace of its own the build and source folders are empty: a read of anything
    # there finds nothing. The build folder first, as it may lie inside the source folder.
    hide="mount -t tmpfs none \"\$1\" && mount -t tmpfs none \"\$2\" && shift 2 && exec \"\$@\""
    runner=(unshare -Urm sh -c "$hide" hide "$build" "$source_dir")
else
    echo "install test: no user namespaces here; the installed app runs with the build folder visible" >&2
    runner=()
fi
# QML_IMPORT_TRACE names every module folder the views import from.
if ! "${runner[@]}" "${run_env[@]}" QML_IMPORT_TRACE=1 "${self_test[@]}" >"$tmp/self-test.log" 2>&1; then
    grep -v '^qt.qml.import' "$tmp/self-test.log" >&2
    fail "the installed velmora --self-test --local failed"
fi
# The speech engine found processor code that runs here beside the moved libraries.
if [[ -n "$speech_libs" ]] && ! grep -Eq '^speech processor code: [a-z0-9_.]+$' "$tmp/self-test.log"; then
    grep -v '^qt.qml.import' "$tmp/self-test.log" >&2
    fail "the installed app found no speech processor code: $(grep '^speech processor code' "$tmp/self-test.log")"
fi
# The service it started (the installed one: nothing else is in its view) made its database.
if grep -q 'could not start its local service' "$tmp/self-test.log" ||
    [[ ! -f "$tmp/home/.local/share/velmora/devserver.sqlite3" ]]; then
    grep -v '^qt.qml.import' "$tmp/self-test.log" >&2
    fail "the installed app did not start its own local agent service"
fi

# The package must pull in each system QML module the app imports: no shared library names them.
if command -v dpkg-query >/dev/null && [[ -f "$build/CPackConfig.cmake" ]]; then
    depends="$(grep -o 'set(CPACK_DEBIAN_PACKAGE_DEPENDS "[^"]*")' "$build/CPackConfig.cmake" || true)"
    while read -r qmldir; do
        package="$(dpkg-query -S "$qmldir" 2>/dev/null | head -n1 | cut -d: -f1)"
        [[ -z "$package" ]] && continue
        [[ "$depends" =~ (\"|[ ,])"$package"(,|\") ]] ||
            fail "the app imports ${qmldir%/qmldir}, from $package, which the package does not depend on"
    done < <(grep '^qt.qml.import' "$tmp/self-test.log" | grep -oE '"/[^"]*/qmldir"' | tr -d '"' | sort -u)
fi

if ((failures)); then
    echo "install test: $failures problem(s)" >&2
    exit 1
fi
echo "install test: passed"
