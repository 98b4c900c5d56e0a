# Reads a page as man renders it for a terminal, bold and italics overstruck,
# and prints each word whose font changes between two letters or digits
# where words have run together: a change between bold and roman (an
# alternating macro given several words, which it joins without blanks), or
# more than one change in a word. One change from or to italics is a
# placeholder written into a name (bakeengine, font.dpipk).
use strict;
use warnings;
binmode STDIN, ':encoding(UTF-8)';
binmode STDOUT, ':encoding(UTF-8)';
my $found = 0;
while (my $line = <STDIN>) {
    chomp $line;
    my @chars;  # [character, font]
    while ($line =~ /\G(?:(.)\x08(.)|(.))/gs) {
        if (defined $3) { push @chars, [$3, 'R']; }
        elsif ($1 eq $2) { push @chars, [$2, 'B']; }
        elsif ($1 eq '_') { push @chars, [$2, 'I']; }
        else { push @chars, [$2, 'R']; }
    }
    push @chars, [' ', 'R'];
    my ($word, $changes, $roman_bold) = ('', 0, 0);
    for my $i (0 .. $#chars) {
        my ($char, $font) = @{$chars[$i]};
        if ($char =~ /\s/) {
            if ($changes > 1 || $roman_bold) { print "$word\n"; $found = 1; }
            ($word, $changes, $roman_bold) = ('', 0, 0);
            next;
        }
        if ($word ne '' && $char =~ /[[:alnum:]]/) {
            my ($before, $before_font) = @{$chars[$i - 1]};
            if ($before =~ /[[:alnum:]]/ && $before_font ne $font) {
                $changes++;
                $roman_bold = 1 if "$before_font$font" =~ /^(BR|RB)$/;
            }
        }
        $word .= $char;
    }
}
exit $found;
