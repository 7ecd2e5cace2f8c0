#!/usr/bin/env bash
# Writes a man page for PROGRAM from its --help text: make-man.sh PROGRAM NAME SUMMARY OUT
# A program whose help lists "groups:" gets each group's own --help text as well.
set -euo pipefail
program=$1 name=$2 summary=$3 out=$4
help=$("$program" --help 2>&1 || true)

# Lines starting with a dot or a quote would be read as requests.
verbatim() {
    echo ".nf"
    printf '%s\n' "$1" | sed -e 's/\\/\\e/g' -e "s/^\\([.']\\)/\\\\\\&\\1/"
    echo ".fi"
}

{
    echo ".TH $(echo "$name" | tr a-z A-Z) 1 \"$(date -u +%Y-%m)\" \"qvreg\" \"User Commands\""
    echo ".SH NAME"
    echo "$name \\- $summary"
    echo ".SH DESCRIPTION"
    verbatim "$help"
    groups=$(printf '%s\n' "$help" | sed -n '/^groups:$/,/^$/p' | awk 'NR > 1 && NF { print $1 }')
    if [ -n "$groups" ]; then
        echo ".SH COMMANDS"
        previous=""
        for group in $groups; do
            text=$("$program" "$group" --help 2>&1 || true)
            # Groups sharing one help text (scramble, unscramble) show it once.
            [ "$text" = "$previous" ] && continue
            previous=$text
            echo ".SS $group"
            verbatim "$text"
        done
    fi
    echo ".SH SEE ALSO"
    echo "qvReg, the partner console; the user guide in /usr/share/doc/qvreg."
} > "$out"
