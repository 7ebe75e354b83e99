#pragma once

#include <QString>

#include <optional>

// Whether a pocketsphinx model folder can load, as far as cheap checks of its
// files tell: every file the recogniser reads is there, readable, not empty
// and as long as its own header says. A model a user copied in part or
// whose copy was cut off is caught here, when the models are listed, instead
// of failing when the reader starts; loading it is what tells the rest.
namespace pelquin {

struct SpeechModelDamage
{
    enum class Problem {
        noAcousticModel, // no folder of the acoustic model
        missing,         // no such file
        unreadable,      // it cannot be opened for reading
        empty,           // it holds nothing
        damaged,         // shorter than its header says, or not in its format
    };

    QString folder; // the model's folder
    QString file;   // the file at fault (the acoustic model's folder when that is missing)
    Problem problem = Problem::missing;

    // The model's folder name ("ru-ru").
    QString modelName() const;
    // What is wrong, in English, for the log.
    QString describe() const;

    friend bool operator==(const SpeechModelDamage &, const SpeechModelDamage &) = default;
};

// The files of a model, by how they are checked: the model definition, the
// Gaussian files (means, variances), the other s3 files (transition
// matrices, plain mixture weights), the compressed mixture weights, the
// language model and the pronunciation dictionary.
enum class SpeechModelFile { mdef, gaussians, matrices, sendump, languageModel, dictionary };

// The checks of one file as checkSpeechModel() makes them, on its own and
// never kept: nullopt when it looks whole.
std::optional<SpeechModelDamage::Problem> checkSpeechModelFile(const QString &path, SpeechModelFile kind);

// nullopt when the model folder looks whole. Reads the files' headers and
// the end of the language model's vocabulary, never a whole model; the
// outcome is kept for the folder and given again while none of its files
// changed (size, times, identity, rights). Thread-safe.
std::optional<SpeechModelDamage> checkSpeechModel(const QString &folder);

} // namespace pelquin
