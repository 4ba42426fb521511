# Bash completion for korvane-render and korvane-snapshot. The options come from the program's own
# --help, the preset names from --list-presets and the parameter IDs from --list-params, so the
# completion always matches the program it completes for.

_korvane_lines_to_reply()
{
    # One candidate a line, quoted for the command line (preset names hold spaces).
    local IFS=$'\n' candidate
    COMPREPLY=()
    for candidate in $1; do
        [[ $candidate == "$2"* ]] && COMPREPLY+=("$(printf '%q' "$candidate")")
    done
}

_korvane()
{
    local tool=${COMP_WORDS[0]} cur=${COMP_WORDS[COMP_CWORD]} prev=""
    ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
    # A preset name typed with backslashes before its spaces: compare the name itself.
    local plain=${cur//\\/}

    case $prev in
        --preset)
            local names
            names=$("$tool" --list-presets 2>/dev/null | sed -n 's/^  //p')
            _korvane_lines_to_reply "$names" "$plain"
            local IFS=$'\n'
            COMPREPLY+=($(compgen -f -X '!*.kvpreset' -- "$cur") $(compgen -d -- "$cur"))
            return
            ;;
        --set | --change)
            local prefix="" typed=$cur
            # --change takes SECONDS:ID=TEXT; complete the ID after the colon.
            if [[ $prev == --change && $cur == *:* ]]; then
                prefix=${cur%%:*}:
                typed=${cur#*:}
            fi
            if [[ $typed != *=* ]]; then
                local ids
                ids=$("$tool" --list-params 2>/dev/null | awk 'NR > 1 { print $1 "=" }')
                COMPREPLY=($(compgen -P "$prefix" -W "$ids" -- "$typed"))
                compopt -o nospace 2>/dev/null
            fi
            return
            ;;
        --type) COMPREPLY=($(compgen -W "wav aiff flac" -- "$cur")); return ;;
        --bits) COMPREPLY=($(compgen -W "8 16 24 32" -- "$cur")); return ;;
        --span) COMPREPLY=($(compgen -W "5 10 20" -- "$cur")); return ;;
        --vu) COMPREPLY=($(compgen -W "needle history transient" -- "$cur")); return ;;
        --out-dir) COMPREPLY=($(compgen -d -- "$cur")); return ;;
        --jobs | --block | --scale) return ;;
    esac

    if [[ $cur == -* ]]; then
        local options
        options=$("$tool" --help 2>/dev/null | grep -o -- '--\?-[a-z][a-z-]*' | sort -u)
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
        return
    fi
    local IFS=$'\n'
    COMPREPLY=($(compgen -f -- "$cur"))
    compopt -o filenames 2>/dev/null
}

complete -F _korvane korvane-render korvane-snapshot
