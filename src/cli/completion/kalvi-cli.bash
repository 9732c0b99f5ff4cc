# bash completion for kalvi-cli: its subcommands, their options and files,
# the values of the options that take a few known ones.
# Installed as /usr/share/bash-completion/completions/kalvi-cli; works
# without the bash-completion package too (source it from ~/.bashrc).

_kalvi_cli_files() {
    # Folders, and the files of the kinds given (case as written).
    local IFS=$'\n' pattern
    COMPREPLY=($(compgen -d -- "$cur"))
    for pattern in "$@"; do
        COMPREPLY+=($(compgen -f -X "!$pattern" -- "$cur"))
    done
    compopt -o filenames 2>/dev/null
}

_kalvi_cli() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
    local global_options="--help -h --version --yes --no --quiet -q --verbose -v --log --device --simulate
        --sim-device-code --sim-box-version --sim-latency --sim-clock --sim-fault --sim-esc-in-bootloader --sim-dump
        --sim-boxes"
    local subcommands="info boxes box-update esc-update check devices history chips help"
    COMPREPLY=()

    case $prev in
        --log) _kalvi_cli_files '*'; return ;;
        --sim-dump) COMPREPLY=($(compgen -d -- "$cur")); compopt -o filenames 2>/dev/null; return ;;
        --sim-clock) COMPREPLY=($(compgen -W "virtual real" -- "$cur")); return ;;
        --sim-device-code) COMPREPLY=($(compgen -W "0x81 0x82 0x83 0x84 0x85 0x86" -- "$cur")); return ;;
        --sim-fault)
            COMPREPLY=($(compgen -W "box-silent box-crc: box-unplug: box-locked: esc-silent esc-no-ack:
                esc-write-fail:" -- "$cur"))
            [[ ${COMPREPLY[0]-} == *: ]] && compopt -o nospace 2>/dev/null
            return ;;
        # A number, or a fault's number after its colon.
        --sim-box-version | --sim-latency | --sim-boxes | -n | :) return ;;
        # A box's ID: what `boxes` lists, which would ask the boxes.
        --device) return ;;
    esac

    # The subcommand: the first word that is neither an option nor the
    # value of one.
    local i subcommand=
    for ((i = 1; i < COMP_CWORD; i++)); do
        case ${COMP_WORDS[i]} in
            --log | --device | --sim-dump | --sim-clock | --sim-device-code | --sim-fault | --sim-box-version | \
                --sim-latency | --sim-boxes) ((i++)) ;;
            -*) ;;
            *) subcommand=${COMP_WORDS[i]}; break ;;
        esac
    done

    local options=
    case $subcommand in
        "")
            if [[ $cur == -* ]]; then
                COMPREPLY=($(compgen -W "$global_options" -- "$cur"))
            else
                COMPREPLY=($(compgen -W "$subcommands" -- "$cur"))
            fi
            return ;;
        info | boxes | devices | chips) options="--json --help -h" ;;
        box-update) options="--dry-run -n --json --all --help -h" ;;
        esc-update) options="--dry-run -n --json --repair --all --help -h" ;;
        check) options="--json --help -h" ;;
        history) options="--json -n --help -h" ;;
        *) return ;;
    esac
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
        return
    fi
    case $subcommand in
        box-update) _kalvi_cli_files '*.hex' '*.HEX' '*.ihx' ;;
        esc-update) _kalvi_cli_files '*.qx' '*.QX' ;;
        check) _kalvi_cli_files '*.hex' '*.HEX' '*.ihx' '*.qx' '*.QX' ;;
    esac
}

complete -F _kalvi_cli kalvi-cli
