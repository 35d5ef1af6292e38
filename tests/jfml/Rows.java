import java.io.*;
import java.util.*;
import jfml.FuzzyInferenceSystem;
import jfml.JFML;
import jfml.knowledgebase.variable.KnowledgeBaseVariable;

// Evaluates many rows of FML files in one start of the JVM.  stdin, for
// each file: a line "FILE", a line of input names, a line of output names,
// a line "ROWS" or "ROWS fresh", then the rows of numbers, tab-separated;
// stdout: a line of the outputs per row, then "end".  "fresh" loads the
// file again for every row: JFML's Tsukamoto outputs carry what one
// evaluation leaves over into the next.
public class Rows {
    public static void main(String[] args) throws Exception {
        BufferedReader in = new BufferedReader(new InputStreamReader(System.in));
        PrintStream out = new PrintStream(new BufferedOutputStream(System.out), false);
        PrintStream quiet = new PrintStream(OutputStream.nullOutputStream());
        PrintStream real = System.out;
        String file;
        while ((file = in.readLine()) != null) {
            String[] inputs = in.readLine().trim().split("\t");
            String[] outputs = in.readLine().trim().split("\t");
            String[] count = in.readLine().trim().split(" ");
            int n = Integer.parseInt(count[0]);
            boolean fresh = count.length > 1 && count[1].equals("fresh");
            System.setOut(quiet);
            FuzzyInferenceSystem fs = JFML.load(new File(file));
            System.setOut(real);
            for (int r = 0; r < n; r++) {
                String[] v = in.readLine().trim().split("\t");
                if (fresh && r > 0) {
                    System.setOut(quiet);
                    fs = JFML.load(new File(file));
                    System.setOut(real);
                }
                for (int i = 0; i < inputs.length; i++) fs.getVariable(inputs[i]).setValue(Float.parseFloat(v[i]));
                System.setOut(quiet);
                fs.evaluate();
                System.setOut(real);
                StringBuilder b = new StringBuilder();
                for (int i = 0; i < outputs.length; i++) {
                    if (i > 0) b.append('\t');
                    b.append(Float.toString(fs.getVariable(outputs[i]).getValue()));
                }
                out.println(b);
            }
            out.println("end");
            out.flush();
        }
    }
}
