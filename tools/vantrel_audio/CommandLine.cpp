// Parsing the tool's arguments; every mistake is a UsageError with a one-line reason.
#include "tools/vantrel_audio/CommandLine.h"

namespace {

// Filled in only for --stems without --model; --analyze-stems keeps an empty model, which means
// the newest stem folder.
constexpr const char* kDefaultModel = "htdemucs_6s";

}  // namespace

ToolOptions parseCommandLine(const std::vector<std::string>& args) {
    ToolOptions options;
    bool modelGiven = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Takes the next argument as the value of arg and advances i, so the loop does not read
        // that value again as an option; throws when arg is the last argument. Example:
        // {"--output", "x.json"} leaves i at 1, and the loop ends.
        auto value = [&]() -> const std::string& {
            if (i + 1 >= args.size()) throw UsageError(arg + " needs a value");
            return args[++i];
        };
        // An empty value is accepted here, but it then fails the required check below, because an
        // empty input counts as absent.
        if (arg == "--input")
            options.input = value();
        else if (arg == "--output") {
            options.output = value();
            if (options.output.empty()) throw UsageError("--output needs a path");
        } else if (arg == "--model") {
            options.model = value();
            // The flag is tracked apart from options.model because --stems later fills in the
            // default model, and the check below must see only what the user gave.
            modelGiven = true;
            if (options.model.empty()) throw UsageError("--model needs a name");
        } else if (arg == "--stems")
            options.stems = true;
        else if (arg == "--analyze-stems")
            options.analyzeStems = true;
        else if (arg == "--incremental")
            options.incremental = true;
        else if (arg == "--help" || arg == "-h")
            options.help = true;
        else
            throw UsageError("unknown argument '" + arg + "' (see --help)");
    }
    // Help skips every later check, so "-h" alone succeeds without --input. An unknown argument
    // still throws inside the loop, even when help was asked for.
    if (options.help) return options;
    if (options.input.empty()) throw UsageError("--input FILE is required (see --help)");
    // Example: "--input a.wav --model htdemucs_ft" throws here, since neither --stems nor
    // --analyze-stems names a use for the model.
    if (modelGiven && !options.stems && !options.analyzeStems)
        throw UsageError("--model only applies with --stems or --analyze-stems");
    if (options.incremental && !options.analyzeStems)
        throw UsageError("--incremental only applies with --analyze-stems");
    // The default is set only after the checks above, so it never counts as a model the user gave.
    if (options.stems && options.model.empty()) options.model = kDefaultModel;
    return options;
}

const char* usageText() {
    // The text is a string literal, so the returned pointer stays valid for the whole run.
    return "Usage: vantrel_audio --input FILE [--output PATH]\n"
           "       vantrel_audio --input FILE --stems [--model htdemucs_6s|htdemucs_ft] [--output PATH]\n"
           "       vantrel_audio --input FILE --analyze-stems [--incremental] [--model NAME] [--output PATH]\n"
           "\n"
           "Analyses a sound file (WAV, FLAC, Ogg, MP3; AAC, M4A and WMA through ffmpeg) and writes its analysis\n"
           "beside it as FILE.vantrel_audio, or to PATH (plain JSON when PATH ends in .json).\n"
           "  --stems          separate the sound into stems with demucs first and analyse every stem and the mix;\n"
           "                   the stems go to FILE_stems/MODEL/ beside the sound file\n"
           "  --model NAME     the demucs model: htdemucs_6s (six stems, default) or htdemucs_ft (four stems)\n"
           "  --analyze-stems  analyse the stems already in FILE_stems/MODEL/ (the newest model folder unless\n"
           "                   --model names one) together with the mix\n"
           "  --incremental    with --analyze-stems: keep the analysis of every stem that is newer than its file\n"
           "Progress lines read PROGRESS:current/total; a failure prints one line starting with ERROR: and exits\n"
           "non-zero without writing the analysis.\n";
}
