# The Markdown gate's rules: all of them, but long lines are allowed in
# tables and code blocks, where a break would change what they say.
all
rule 'MD013', :ignore_code_blocks => true, :tables => false
